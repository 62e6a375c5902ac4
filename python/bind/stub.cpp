#include "python/bind/stub.hpp"

#include <string_view>

#include "support/format.hpp"

namespace zelvorin::bind {
namespace {

constexpr std::string_view kSeparator = "\n--\n\n";

// The documentation part of a docstring made of a text signature and the documentation.
std::string_view documentation(const char* docstring) {
  if (docstring == nullptr) return {};
  std::string_view text(docstring);
  std::size_t split = text.find(kSeparator);
  return split == std::string_view::npos ? text : text.substr(split + kSeparator.size());
}

std::string composed(const StubText& stub, std::string_view fallback) {
  return stub.compose != nullptr ? stub.compose() : std::string(fallback);
}

// "    def name(self, ...) -> R: ..." or, with documentation, the text in a docstring body.
void write_def(std::string& out, std::string_view indent, std::string_view name, std::string_view signature,
               std::string_view doc) {
  out += text::format("{}def {}{}:", indent, name, signature);
  if (doc.empty()) {
    out += " ...\n";
  } else {
    out += text::format("\n{}    \"\"\"{}\"\"\"\n", indent, doc);
  }
}

void write_class(std::string& out, const ClassDef& def) {
  out += text::format("class {}:\n", def.name);
  std::string_view class_doc = documentation(def.docstring);
  if (!class_doc.empty()) out += text::format("    \"\"\"{}\"\"\"\n", class_doc);
  std::size_t before = out.size();
  if (def.constructor != nullptr) {
    std::string params = composed(def.stub, "(*args, **kwargs)");
    params.insert(1, params.size() > 2 ? "cls, " : "cls");
    write_def(out, "    ", "__new__", text::format("{} -> {}", params, def.name), "");
  }
  for (const PropertyDef& p : def.properties) {
    out += "    @property\n";
    write_def(out, "    ", p.name, text::format("(self) -> {}", composed(p.annotation, "typing.Any")),
              p.doc != nullptr ? p.doc : "");
    if (p.set != nullptr) {
      out += text::format("    @{}.setter\n", p.name);
      write_def(out, "    ", p.name, text::format("(self, value: {}) -> None", composed(p.annotation, "typing.Any")), "");
    }
  }
  for (const MethodDef& m : def.methods) {
    const int flags = m.method.ml_flags;
    if (flags & METH_STATIC) out += "    @staticmethod\n";
    if (flags & METH_CLASS) out += "    @classmethod\n";
    write_def(out, "    ", m.method.ml_name, composed(m.stub, "(self, *args, **kwargs) -> typing.Any"),
              documentation(m.method.ml_doc));
  }
  if (def.repr != nullptr) write_def(out, "    ", "__repr__", "(self) -> builtins.str", "");
  if (def.richcompare != nullptr) {
    write_def(out, "    ", "__eq__", text::format("(self, other: {}) -> builtins.bool", def.name), "");
  }
  if (def.length != nullptr) write_def(out, "    ", "__len__", "(self) -> builtins.int", "");
  if (def.boolean != nullptr) write_def(out, "    ", "__bool__", "(self) -> builtins.bool", "");
  if (out.size() == before && class_doc.empty()) out += "    ...\n";
  out += "\n";
}

void write_function(std::string& out, const FunctionDef& def) {
  write_def(out, "", def.method.ml_name, composed(def.stub, "(*args, **kwargs) -> typing.Any"),
            documentation(def.method.ml_doc));
  out += "\n";
}

}  // namespace

std::string module_stub(std::span<const ModuleEntry> entries) {
  std::string out = "# The type stub of the module, written from its binding tables.\n\nimport builtins\nimport typing\n\n";
  for (const ModuleEntry& e : entries) {
    if (e.cls != nullptr) {
      write_class(out, *e.cls);
    } else {
      write_function(out, *e.function);
    }
  }
  return out;
}

}  // namespace zelvorin::bind
