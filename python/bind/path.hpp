#pragma once
// File system paths crossing into and out of Python. A path goes to the operating system as a
// C string, which ends at the first NUL: such a path would name another file, so it is refused
// before any file is touched, as Python's own open() refuses it. A path handed back is decoded as
// the interpreter's os functions decode file names, so a name that is not UTF-8 still comes back.

#include <string>
#include <string_view>

#include "python/bind/types.hpp"

namespace zelvorin::bind {

struct FilePath {
  std::string bytes;
};

// A str instance as a path; a NUL in it raises ValueError "path must not contain a NUL character".
FilePath to_file_path(PyObject* object);

// The path's bytes decoded with the file system encoding and its error handler.
Ref to_py(const FilePath& path);

template <>
struct Py<FilePath> {
  static FilePath from(PyObject* o) { return to_file_path(o); }
  static Ref to(const FilePath& v) { return to_py(v); }
  static std::string annotation() { return "builtins.str"; }
};

}  // namespace zelvorin::bind
