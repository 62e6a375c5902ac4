/*
 * Implements the Python functions visualize and visualize_pipeline, which both end in show: it
 * renders an HTML page, writes it to the output path, optionally opens it in a browser, and
 * returns the path written. visualize reads its embedding rows lazily through Rows. It checks
 * their count against the categories, then builds the view data by fitting the embeddings.
 * visualize_pipeline takes the data straight from a built pipeline and fits nothing. Failures
 * while building or writing become ValueError.
 */
#include "python/viz.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/bools.hpp"
#include "python/bind/declare.hpp"
#include "python/bind/path.hpp"
#include "python/embeddings.hpp"
#include "python/pipeline.hpp"
#include "python/texts_arg.hpp"
#include "viz/build.hpp"
#include "viz/page.hpp"

namespace zelvorin::python {
namespace {

// Embedding rows through the general sequence conversion; their values are checked later, with
// the row and column of the first bad one. More rows than an argument is read up to wait unread
// until they can be counted against the categories.
struct Rows {
  embedding_args::PendingArgument<std::vector<double>> rows;
};

}  // namespace
}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::Rows> {
  // The conversion only captures the rows as a pending argument, so a count mismatch is reported
  // later by take, in terms of the categories.
  static python::Rows from(PyObject* o) { return {python::embedding_args::pending_rows(o)}; }
  // The typing string the binding reports for this parameter: a sequence of float sequences.
  static std::string annotation() { return "typing.Sequence[typing.Sequence[builtins.float]]"; }
};
}  // namespace zelvorin::bind

namespace zelvorin::python {
namespace {

// webbrowser.open of the page's file URL; its result is ignored, its exceptions propagate.
void open_in_browser(const std::string& path) {
  // The module is imported on each call. A failed import leaves a Python error set, which
  // throw_python_error raises.
  bind::Ref module = bind::Ref::steal_or_null(PyImport_ImportModule("webbrowser"));
  if (!module) bind::throw_python_error();
  const std::string url = viz::file_url(path);
  // "s#" passes the URL with its explicit byte length, so the call does not depend on a
  // terminating NUL.
  bind::Ref opened = bind::Ref::steal_or_null(PyObject_CallMethod(module.get(), "open", "s#", url.data(),
                                                                   static_cast<Py_ssize_t>(url.size())));
  if (!opened) bind::throw_python_error();
}

bind::FilePath show(const viz::VizData& data, const bind::FilePath& output, const std::optional<std::string>& title,
                    bool open_browser) {
  // When no title is given, the page uses viz::kDefaultTitle.
  std::string page = viz::render_page(data, title ? std::string_view(*title) : viz::kDefaultTitle);
  // The page is written under the output path's raw bytes. A write failure surfaces as ValueError
  // carrying the writer's message.
  auto path = viz::write_page(output.bytes, page);
  if (!path) bind::raise_value_error(path.error().message);
  // The browser is opened only after the page is on disk, so an exception raised from webbrowser
  // still leaves the written file in place.
  if (open_browser) open_in_browser(*path);
  return {std::move(*path)};
}

bind::FilePath visualize(Texts categories, Rows embeddings, bind::FilePath output, std::optional<Texts> labels,
                         std::optional<std::string> title, bind::ExactBool open_browser) {
  // Rows left unread are counted against the categories by the words of the count check below.
  const std::vector<std::vector<double>> rows = embedding_args::take(
      std::move(embeddings.rows), {categories.texts.size(), embedding_args::check_category_count}, "embeddings");
  // Without labels, an empty label list is passed and build_visualization decides how unlabelled
  // points appear.
  auto data =
      viz::build_visualization(categories.texts, rows, labels ? labels->texts : std::vector<std::string>{});
  if (!data) bind::raise_value_error(data.error().message);
  return show(*data, output, title, open_browser.value);
}

bind::FilePath visualize_pipeline(const PyPipeline& pipeline, bind::FilePath output, std::optional<std::string> title,
                                  bind::ExactBool open_browser) {
  // pipeline_visualization has no failure path here, so only writing the page or opening the
  // browser can raise.
  return show(viz::pipeline_visualization(pipeline.inner), output, title, open_browser.value);
}

}  // namespace

using bind::none;
using bind::optional;
using bind::required;

const bind::FunctionDef visualize_function = bind::function<&visualize>(
    "visualize",
    {required("categories"), required("embeddings"), optional("output", "sphere_viz.html"),
     optional("labels", none), optional("title", none), optional("open_browser", true)},
    "Generate an interactive 3D sphere visualization from embeddings.\n"
    "\n"
    "Fits a PCA projection to the embeddings, writes a self-contained HTML page that shows\n"
    "every embedding at its projected position, and returns the page's absolute path.\n"
    "\n"
    "Args:\n"
    "    categories: One category label per embedding.\n"
    "    embeddings: At least 3 embedding vectors of one length.\n"
    "    output: Path of the page to write.\n"
    "    labels: Optional label per point, shown on hover and searchable.\n"
    "    title: Page title; \"Zelvorin Visualization\" when not given.\n"
    "    open_browser: Open the written page in the default browser.");

const bind::FunctionDef visualize_pipeline_function = bind::function<&visualize_pipeline>(
    "visualize_pipeline",
    {required("pipeline"), optional("output", "sphere_viz.html"), optional("title", none),
     optional("open_browser", true)},
    "Generate a visualization from an already-built Pipeline.\n"
    "\n"
    "Shows the pipeline's items at their stored positions, each labelled by its item id;\n"
    "nothing is refitted. Returns the page's absolute path.\n"
    "\n"
    "Args:\n"
    "    pipeline: The built Pipeline to show.\n"
    "    output: Path of the page to write.\n"
    "    title: Page title; \"Zelvorin Visualization\" when not given.\n"
    "    open_browser: Open the written page in the default browser.");

}  // namespace zelvorin::python
