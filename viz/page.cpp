#include "viz/page.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/format.hpp"

namespace zelvorin::viz {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fill_template(std::string_view data_json, std::string_view title) {
  // One pass over the template, so text already inserted is never searched again.
  const std::string& page = page_template();
  const std::string escaped_title = html_escape(title);
  std::string out;
  out.reserve(page.size() + data_json.size() + escaped_title.size());
  std::size_t start = 0;
  while (true) {
    std::size_t data_at = page.find(kDataPlaceholder, start);
    std::size_t title_at = page.find(kTitlePlaceholder, start);
    std::size_t at = std::min(data_at, title_at);
    if (at == std::string::npos) break;
    out.append(page, start, at - start);
    if (at == data_at) {
      out.append(data_json);
      start = at + kDataPlaceholder.size();
    } else {
      out.append(escaped_title);
      start = at + kTitlePlaceholder.size();
    }
  }
  out.append(page, start);
  return out;
}

namespace {

bool is_drive_path(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// Appends the bytes percent-encoded, all but the unreserved ones and the separators.
void append_encoded(std::string& out, std::string_view path, bool windows) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (windows && byte == '\\') {
      out += '/';
      continue;
    }
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                 byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

std::string file_url(std::string_view absolute_path) {
  std::string out = "file://";
  // An absolute POSIX path begins with "/"; anything else is a Windows path, whose canonical
  // form may carry the extended-length prefix.
  if (absolute_path.starts_with('/')) {
    append_encoded(out, absolute_path, false);
    return out;
  }
  std::string_view path = absolute_path;
  // What is left of a UNC path (server, share, folders) is the URL's host and path.
  for (std::string_view prefix : {R"(\\?\UNC\)", R"(\\?\)", R"(\\)"}) {
    if (path.starts_with(prefix)) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  if (is_drive_path(path)) {
    // file:///C:/... : the drive letter and its colon stand as they are.
    out += '/';
    out.append(path.substr(0, 2));
    path.remove_prefix(2);
  }
  append_encoded(out, path, true);
  return out;
}

std::expected<std::string, VizError> write_page(const std::string& output, std::string_view page) {
  std::FILE* file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    return std::unexpected(VizError{text::format("failed to write {}: {}", output, std::strerror(errno))});
  }
  bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  int write_errno = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) {
    return std::unexpected(VizError{text::format("failed to write {}: {}", output, std::strerror(write_errno))});
  }
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(output, ec);
  if (ec) return std::unexpected(VizError{text::format("failed to resolve path: {}", ec.message())});
  return canonical.string();
}

}  // namespace zelvorin::viz
