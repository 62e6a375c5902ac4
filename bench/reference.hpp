#pragma once
// The outside reference of a benchmark: the same rows go to a temp file, a small Python
// script (bench/reference_*.py, Debian's python3 with NumPy and scikit-learn on OpenBLAS)
// times what a user would otherwise pick on them, and prints its best time in seconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvorin::bench {

// Rows as a little header (count, dimension as uint64) and the values as float64, row-major.
class RowsFile {
 public:
  RowsFile(const std::vector<std::vector<double>>& rows) {
    char name[] = "/tmp/zelvorin-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
    std::FILE* f = std::fopen(name, "wb");
    const std::uint64_t header[2] = {rows.size(), rows.empty() ? 0 : rows.front().size()};
    std::fwrite(header, sizeof header, 1, f);
    for (const auto& r : rows) std::fwrite(r.data(), sizeof(double), r.size(), f);
    std::fclose(f);
  }
  RowsFile(const RowsFile&) = delete;
  RowsFile& operator=(const RowsFile&) = delete;
  ~RowsFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs bench/<script> on the rows with extra arguments; each line it prints is one figure in
// seconds. Empty when the reference could not run (no NumPy or scikit-learn).
inline std::vector<double> reference_figures(const std::string& script, const RowsFile& rows,
                                             const std::string& args = "") {
  const std::string command = std::string("/usr/bin/python3 ") + ZELVORIN_BENCH_DIR + "/" + script + " " +
                              rows.path() + " " + args;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[512];
  std::vector<double> figures;
  while (std::fgets(line, sizeof line, pipe)) figures.push_back(std::strtod(line, nullptr));
  if (pclose(pipe) != 0) return {};
  return figures;
}

// The script's one figure, or -1 when it could not run.
inline double reference_seconds(const std::string& script, const RowsFile& rows, const std::string& args = "") {
  const std::vector<double> figures = reference_figures(script, rows, args);
  return figures.empty() ? -1 : figures.back();
}

// Wall-clock seconds one run of `work` takes.
template <class F>
double seconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of `runs` runs of `work`, in seconds: on a shared machine the least disturbed one.
template <class F>
double best_seconds(F&& work, int runs = 3) {
  double best = seconds(work);
  for (int r = 1; r < runs; ++r) best = std::min(best, seconds(work));
  return best;
}

// A time in the unit that keeps three or four significant digits: "0.1359 s", "14.1 us".
inline std::string time_text(double seconds) {
  char out[32];
  if (seconds >= 0.1) {
    std::snprintf(out, sizeof out, "%8.4f s ", seconds);
  } else if (seconds >= 1e-4) {
    std::snprintf(out, sizeof out, "%8.3f ms", seconds * 1e3);
  } else {
    std::snprintf(out, sizeof out, "%8.2f us", seconds * 1e6);
  }
  return out;
}

// One timed stage of our own, with no reference beside it.
inline void print_stage(const char* what, double seconds) {
  std::printf("  %-42s %s\n", what, time_text(seconds).c_str());
}

// "ours / theirs" with the verdict, or a note that the reference did not run.
inline void print_ratio(const char* what, double ours, double theirs, const char* reference) {
  if (theirs <= 0) {
    std::printf("  %-34s ours %s   %s did not run\n", what, time_text(ours).c_str(), reference);
    return;
  }
  std::printf("  %-34s ours %s   %s %s   ratio ours/theirs %.2f\n", what, time_text(ours).c_str(), reference,
              time_text(theirs).c_str(), ours / theirs);
}

}  // namespace zelvorin::bench
