/*
 * Converts paths between Python str and bytes: an incoming path holding a NUL is refused, and an
 * outgoing one is decoded with the file system encoding.
 */
#include "python/bind/path.hpp"

namespace zelvorin::bind {

FilePath to_file_path(PyObject* object) {
  FilePath path{to_string(object)};
  if (path.bytes.find('\0') != std::string::npos) raise_value_error("path must not contain a NUL character");
  return path;
}

Ref to_py(const FilePath& path) {
  return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.bytes.data(), static_cast<Py_ssize_t>(path.bytes.size())));
}

}  // namespace zelvorin::bind
