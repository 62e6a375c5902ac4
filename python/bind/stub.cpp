#include "python/bind/stub.hpp"

#include <cctype>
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

// A documentation text as the body of a triple-quoted string: backslashes and any quote that
// could close the string early are escaped, and continuation lines are indented to the body so
// that a reader's usual cleaning gives back the text itself.
std::string docstring_literal(std::string_view doc, std::string_view indent) {
  std::string out = "\"\"\"";
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    if (c == '\\' || (c == '"' && (i + 1 == doc.size() || doc[i + 1] == '"'))) out += '\\';
    out += c;
    if (c == '\n' && i + 1 < doc.size() && doc[i + 1] != '\n') out += indent;
  }
  out += "\"\"\"";
  return out;
}

// The stub being written: its definitions, and the annotated signatures among them, from which
// the imports are found (documentation texts must not add any).
struct Stub {
  std::string body;
  std::string signatures;
};

// "    def name(self, ...) -> R: ..." or, with documentation, the text in a docstring body.
void write_def(Stub& stub, std::string_view indent, std::string_view name, std::string_view signature,
               std::string_view doc) {
  stub.body += text::format("{}def {}{}:", indent, name, signature);
  stub.signatures += signature;
  stub.signatures += '\n';
  if (doc.empty()) {
    stub.body += " ...\n";
  } else {
    std::string body_indent = std::string(indent) + "    ";
    stub.body += text::format("\n{}{}\n", body_indent, docstring_literal(doc, body_indent));
  }
}

void write_class(Stub& stub, const ClassDef& def) {
  std::string& out = stub.body;
  out += text::format("class {}:\n", def.name);
  std::string_view class_doc = documentation(def.docstring);
  if (!class_doc.empty()) out += text::format("    {}\n", docstring_literal(class_doc, "    "));
  std::size_t before = out.size();
  if (def.constructor != nullptr) {
    std::string params = composed(def.stub, "(*args, **kwargs)");
    params.insert(1, params.size() > 2 ? "cls, " : "cls");
    write_def(stub, "    ", "__new__", text::format("{} -> {}", params, def.name),
              def.constructor_doc != nullptr ? def.constructor_doc : "");
  }
  for (const PropertyDef& p : def.properties) {
    out += "    @property\n";
    const std::string annotation = composed(p.annotation, "typing.Any");
    write_def(stub, "    ", p.name, text::format("(self) -> {}", annotation), p.doc != nullptr ? p.doc : "");
    if (p.set != nullptr) {
      out += text::format("    @{}.setter\n", p.name);
      write_def(stub, "    ", p.name, text::format("(self, value: {}) -> None", annotation), "");
    }
  }
  for (const MethodDef& m : def.methods) {
    const int flags = m.method.ml_flags;
    if (flags & METH_STATIC) out += "    @staticmethod\n";
    if (flags & METH_CLASS) out += "    @classmethod\n";
    write_def(stub, "    ", m.method.ml_name, composed(m.stub, "(self, *args, **kwargs) -> typing.Any"),
              documentation(m.method.ml_doc));
  }
  if (def.repr != nullptr) write_def(stub, "    ", "__repr__", "(self) -> builtins.str", "");
  // Equality is a rich comparison at run time; the stub states the one comparison it answers.
  if (def.richcompare != nullptr) {
    write_def(stub, "    ", "__eq__", text::format("(self, other: {}) -> builtins.bool", def.name), "");
  }
  if (def.length != nullptr) write_def(stub, "    ", "__len__", "(self) -> builtins.int", "");
  if (def.boolean != nullptr) write_def(stub, "    ", "__bool__", "(self) -> builtins.bool", "");
  if (out.size() == before && class_doc.empty()) out += "    ...\n";
  out += "\n";
}

void write_function(Stub& stub, const FunctionDef& def) {
  write_def(stub, "", def.method.ml_name, composed(def.stub, "(*args, **kwargs) -> typing.Any"),
            documentation(def.method.ml_doc));
  stub.body += "\n";
}

// "import builtins" and "import typing" for the modules the annotations name ("builtins.int",
// "typing.Any"), in a fixed order.
std::string imports_for(std::string_view signatures) {
  std::string out;
  for (std::string_view module : {"builtins", "typing"}) {
    const std::string prefix = std::string(module) + ".";
    for (std::size_t at = signatures.find(prefix); at != std::string_view::npos;
         at = signatures.find(prefix, at + 1)) {
      // Only as a whole name, not the tail of another identifier.
      const char before = at == 0 ? ' ' : signatures[at - 1];
      if (!(std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '.')) {
        out += text::format("import {}\n", module);
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string module_stub(std::span<const ModuleEntry> entries) {
  Stub stub;
  for (const ModuleEntry& e : entries) {
    if (e.cls != nullptr) {
      write_class(stub, *e.cls);
    } else {
      write_function(stub, *e.function);
    }
  }
  return text::format("# The type stub of the module, written from its binding tables.\n\n{}\n{}",
                      imports_for(stub.signatures), stub.body);
}

}  // namespace zelvorin::bind
