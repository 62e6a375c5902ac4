#include "python/projection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/bools.hpp"
#include "python/bind/declare.hpp"
#include "python/core_types.hpp"
#include "python/embeddings.hpp"
#include "support/format.hpp"

namespace zelvorin::python {
namespace {

// Three floats that cross as a tuple.
struct Eigenvalues {
  std::array<double, 3> values{};
};

}  // namespace
}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::Eigenvalues> {
  static Ref to(const python::Eigenvalues& e) {
    Ref tuple = Ref::steal(PyTuple_New(3));
    if (!tuple) throw_python_error();
    for (std::size_t k = 0; k < 3; ++k) {
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), to_py(e.values[k]).release());
    }
    return tuple;
  }
  static std::string annotation() { return "tuple[builtins.float, builtins.float, builtins.float]"; }
};
}  // namespace zelvorin::bind

namespace zelvorin::python {

namespace projection {

void check_dimension(std::size_t expected, std::size_t got) {
  if (expected != got) bind::raise_value_error(text::format("expected dimension {}, got {}", expected, got));
}

}  // namespace projection

namespace {

using embed::KernelPcaProjection;
using embed::LaplacianEigenmap;
using embed::PcaProjection;
using embed::RadialStrategy;
using embed::RandomProjection;
using Rows = std::vector<std::vector<double>>;

constexpr std::uint64_t kDefaultNeighbors = 15;
constexpr double kDefaultActiveThreshold = 0.05;

RadialStrategy radial_of(PyObject* radial) {
  return radial == Py_None ? RadialStrategy::magnitude() : embedding_args::parse_radial(radial);
}

// The new object of a successful fit; the fitted value is moved in, not copied (a kernel PCA
// keeps its training rows).
template <class P>
bind::Ref fitted(std::expected<P, embed::ProjectionError> fit) {
  if (!fit) bind::ErrorOf<embed::ProjectionError>::raise(fit.error());
  return bind::make_object(std::move(*fit));
}

// ---- Creation ---------------------------------------------------------------------------

// A fit refuses rows without values whatever their count beyond the few that a fit needs at
// least, so a batch of such rows is put to the fit as at most this many: a zero-width array of
// very many rows is refused as it always was, without its rows being built.
constexpr std::size_t kValuelessStandIn = 64;

// A fit's rows. `read_arguments` reads the fit's other arguments where it always did, after the
// rows' values and before the fit; then a batch whose rows hold no values is refused as `fit`
// refuses it. Should a fit ever take such rows, they are built and fitted like any others.
template <class ReadArguments, class Fit>
Rows fit_rows(PyObject* embeddings, ReadArguments read_arguments, Fit fit) {
  return embedding_args::extract_embedding_batch(embeddings, [&](std::size_t n, std::size_t width) {
    read_arguments();
    if (n == 0 || width != 0) return;
    auto refused = fit(Rows(std::min(n, kValuelessStandIn)));
    if (!refused) bind::ErrorOf<embed::ProjectionError>::raise(refused.error());
  });
}

bind::Ref fit_pca(PyObject* embeddings, PyObject* radial, bind::BoolOrNumpyBool volumetric) {
  RadialStrategy strategy;
  auto fit_of = [&](std::span<const std::vector<double>> rows) { return PcaProjection::fit(rows, strategy); };
  Rows rows = fit_rows(embeddings, [&] { strategy = radial_of(radial); }, fit_of);
  auto fit = bind::without_gil([&] { return fit_of(rows); });
  if (fit) fit->set_volumetric(fit->volumetric() || volumetric.value);
  rows = {};
  return fitted(std::move(fit));
}

// A bandwidth is usable when it and its kernel factor 0.5/σ² are finite and positive: an
// infinite σ gives a factor of 0, which puts every point at the same place, and a σ so small
// that its square underflows gives an infinite factor and NaN coordinates.
bool usable_bandwidth(double sigma) {
  const double gamma = 0.5 / (sigma * sigma);
  return sigma > 0 && std::isfinite(sigma) && std::isfinite(gamma) && gamma > 0;
}

bind::Ref fit_kernel_pca(PyObject* embeddings, std::optional<double> sigma, PyObject* radial,
                         bind::BoolOrNumpyBool volumetric) {
  RadialStrategy strategy;
  auto read_arguments = [&] {
    strategy = radial_of(radial);
    if (sigma && !usable_bandwidth(*sigma)) {
      bind::ErrorOf<embed::ProjectionError>::raise(embed::ProjectionError::invalid_bandwidth(*sigma));
    }
  };
  auto fit_of = [&](std::span<const std::vector<double>> rows) {
    return sigma ? KernelPcaProjection::fit_with_sigma(rows, *sigma, strategy)
                 : KernelPcaProjection::fit_median_sigma(rows, strategy);
  };
  Rows rows = fit_rows(embeddings, read_arguments, fit_of);
  auto fit = bind::without_gil([&] { return fit_of(rows); });
  if (fit) fit->set_volumetric(fit->volumetric() || volumetric.value);
  rows = {};
  return fitted(std::move(fit));
}

bind::Ref fit_laplacian(PyObject* embeddings, PyObject* radial, std::optional<std::uint64_t> k_neighbors,
                        std::optional<double> active_threshold) {
  RadialStrategy strategy;
  const std::uint64_t k = k_neighbors.value_or(kDefaultNeighbors);
  const double threshold = active_threshold.value_or(kDefaultActiveThreshold);
  auto fit_of = [&](std::span<const std::vector<double>> rows) {
    return LaplacianEigenmap::fit(rows, k, threshold, strategy);
  };
  Rows rows = fit_rows(embeddings, [&] { strategy = radial_of(radial); }, fit_of);
  auto fit = bind::without_gil([&] { return fit_of(rows); });
  rows = {};
  return fitted(std::move(fit));
}

RandomProjection new_random(std::uint64_t dim, PyObject* radial, std::uint64_t seed) {
  RadialStrategy strategy = radial_of(radial);
  if (dim < 3) bind::raise_value_error("embedding dimension must be >= 3");
  return RandomProjection::create(dim, strategy, seed);
}

// ---- Projection members, shared by the four classes -------------------------------------

// The length an embedding is due: the Laplacian eigenmap compares sets of active dimensions, so
// it takes any length; the others project by position and need the fitted one.
template <class P>
std::optional<embedding_args::Due> due_length(const P& p) {
  if constexpr (std::is_same_v<P, LaplacianEigenmap>) {
    return std::nullopt;
  } else {
    return embedding_args::Due{p.dimensionality(), projection::check_dimension};
  }
}

template <class P>
void check_length(const P& p, std::size_t got) {
  if (const auto due = due_length(p)) due->check(due->length, got);
}

// RandomProjection has no rich form of its own: a drawn projection has no notion of
// certainty, so it reports full certainty and the embedding's own norm as intensity.
template <class P>
core::ProjectedPoint rich(const P& p, std::span<const double> embedding) {
  if constexpr (std::is_same_v<P, RandomProjection>) {
    return {p.project(embedding), 1.0, embed::linalg::l2_norm(embedding), 1.0};
  } else {
    return p.project_rich(embedding);
  }
}

template <class P>
core::SphericalPoint position(const P& p, std::span<const double> embedding) {
  return p.project(embedding);
}

template <class P, auto One>
auto project_one(const P& p, PyObject* embedding) {
  std::vector<double> e = embedding_args::extract_embedding(embedding, due_length(p));
  return One(p, e);
}

// The whole batch is read and checked with the lock held; projecting it needs none. The first
// row's length is checked before any row is built, so a zero-width array of very many rows costs
// nothing to refuse, and a row vastly longer than the projection's dimension is refused unread.
template <class P, auto One>
auto project_rows(const P& p, PyObject* embeddings) {
  Rows rows = embedding_args::extract_embedding_batch(
      embeddings, [&](std::size_t n, std::size_t width) { if (n != 0) check_length(p, width); },
      {.width = due_length(p)});
  for (const std::vector<double>& row : rows) check_length(p, row.size());
  return bind::without_gil([&] {
    std::vector<decltype(One(p, std::span<const double>{}))> out;
    out.reserve(rows.size());
    for (const std::vector<double>& row : rows) out.push_back(One(p, row));
    return out;
  });
}

template <class P>
core::SphericalPoint project(const P& p, PyObject* embedding) {
  return project_one<P, &position<P>>(p, embedding);
}
template <class P>
core::ProjectedPoint project_rich(const P& p, PyObject* embedding) {
  return project_one<P, &rich<P>>(p, embedding);
}
template <class P>
std::vector<core::SphericalPoint> project_batch(const P& p, PyObject* embeddings) {
  return project_rows<P, &position<P>>(p, embeddings);
}
template <class P>
std::vector<core::ProjectedPoint> project_rich_batch(const P& p, PyObject* embeddings) {
  return project_rows<P, &rich<P>>(p, embeddings);
}

// The four projection members with their text signatures.
template <class P>
bind::ClassBuilder<P>& projection_members(bind::ClassBuilder<P>& builder) {
  using bind::required;
  return builder.template method<&project<P>>("project", {required("embedding")})
      .template method<&project_rich<P>>("project_rich", {required("embedding")})
      .template method<&project_batch<P>>("project_batch", {required("embeddings")})
      .template method<&project_rich_batch<P>>("project_rich_batch", {required("embeddings")});
}

// ---- Properties and text forms ----------------------------------------------------------

template <class P>
std::uint64_t dimensionality(const P& p) {
  return p.dimensionality();
}
template <class P>
double explained_variance_ratio(const P& p) {
  return p.explained_variance_ratio();
}
double sigma(const KernelPcaProjection& p) { return p.sigma(); }
std::uint64_t num_training_points(const KernelPcaProjection& p) { return p.num_training_points(); }
double connectivity_ratio(const LaplacianEigenmap& p) { return p.connectivity_ratio(); }
Eigenvalues eigenvalues(const LaplacianEigenmap& p) { return {p.eigenvalues()}; }

std::string pca_text(const PcaProjection& p) {
  return text::format("PcaProjection(dim={}, explained_variance={:.4})", p.dimensionality(),
                      p.explained_variance_ratio());
}
std::string kernel_pca_text(const KernelPcaProjection& p) {
  return text::format("KernelPcaProjection(dim={}, sigma={:.4}, explained_variance={:.4})", p.dimensionality(),
                      p.sigma(), p.explained_variance_ratio());
}
std::string laplacian_text(const LaplacianEigenmap& p) {
  const auto& ev = p.eigenvalues();
  return text::format("LaplacianEigenmap(dim={}, connectivity={:.4}, eigenvalues=[{:.3}, {:.3}, {:.3}])",
                      p.dimensionality(), p.connectivity_ratio(), ev[0], ev[1], ev[2]);
}
std::string random_text(const RandomProjection& p) {
  return text::format("RandomProjection(dim={})", p.dimensionality());
}

}  // namespace

using bind::ClassBuilder;
using bind::keyword;
using bind::none;
using bind::required;

const bind::ClassDef pca_projection_class = [] {
  ClassBuilder<PcaProjection> b("PcaProjection");
  b.class_method<&fit_pca>(
      "fit", {required("embeddings"), keyword("radial", none), keyword("volumetric", false)}, "",
      "PcaProjection");
  projection_members(b)
      .property<&dimensionality<PcaProjection>>("dimensionality")
      .property<&explained_variance_ratio<PcaProjection>>("explained_variance_ratio")
      .repr<&pca_text>();
  return b.build();
}();

const bind::ClassDef random_projection_class = [] {
  ClassBuilder<RandomProjection> b("RandomProjection");
  b.constructor<&new_random>({required("dim"), keyword("radial", none), keyword("seed", 42)});
  projection_members(b).property<&dimensionality<RandomProjection>>("dimensionality").repr<&random_text>();
  return b.build();
}();

const bind::ClassDef kernel_pca_projection_class = [] {
  ClassBuilder<KernelPcaProjection> b("KernelPcaProjection");
  b.class_method<&fit_kernel_pca>("fit",
                                  {required("embeddings"), keyword("sigma", none), keyword("radial", none),
                                   keyword("volumetric", false)},
                                  "", "KernelPcaProjection");
  projection_members(b)
      .property<&dimensionality<KernelPcaProjection>>("dimensionality")
      .property<&explained_variance_ratio<KernelPcaProjection>>("explained_variance_ratio")
      .property<&sigma>("sigma")
      .property<&num_training_points>("num_training_points")
      .repr<&kernel_pca_text>();
  return b.build();
}();

const bind::ClassDef laplacian_eigenmap_class = [] {
  ClassBuilder<LaplacianEigenmap> b("LaplacianEigenmap");
  b.class_method<&fit_laplacian>("fit",
                                 {required("embeddings"), keyword("radial", none), keyword("k_neighbors", none),
                                  keyword("active_threshold", none)},
                                 "", "LaplacianEigenmap");
  projection_members(b)
      .property<&dimensionality<LaplacianEigenmap>>("dimensionality")
      .property<&explained_variance_ratio<LaplacianEigenmap>>(
          "explained_variance_ratio",
          "Mean of `|\u03bc_k|` across the three retained eigenvalues, in `[0, 1]`.\n"
          "Exposed under the same name as PCA's EVR for adaptive-threshold\n"
          "compatibility \u2014 but the two quantities have distinct meaning.")
      .property<&connectivity_ratio>("connectivity_ratio",
                                     "Same scalar as `explained_variance_ratio`, but under the\n"
                                     "spectrally-accurate name.")
      .property<&eigenvalues>("eigenvalues", "The three retained non-trivial eigenvalues, in descending order.")
      .repr<&laplacian_text>();
  return b.build();
}();

}  // namespace zelvorin::python
