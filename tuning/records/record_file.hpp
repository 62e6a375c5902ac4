#pragma once
// The record files of the data folder: one record per line as compact JSON ("lines"), or, in
// files written by older versions, one JSON array of records ("legacy array"). The first append
// to a legacy file converts it to lines.
//
// Nothing acknowledged is lost, and what was never acknowledged does not spoil the rest:
// - an append opens the file in append mode and writes its line and line end in one write while
//   it holds an exclusive file lock (flock), so appends of several processes never interleave.
//   It waits for that lock only a bounded time, then fails;
// - a write that fails or stops short (a full disk) is undone: the file is cut back to the
//   length it had before the append, so the error leaves it as it was;
// - an append killed mid-write can still leave part of its line at the end, without a line end.
//   The loader skips such a last line unless it is a whole record (an ended line that does not
//   read still fails the load). The next append, under the lock, cuts it away; a last line that
//   is a whole record, or blank, only gets its missing line end, so the new line is never glued
//   onto it;
// - files are opened only when they are regular files, and without waiting: a FIFO or a device
//   at the path is refused instead of blocking the caller or being read or replaced;
// - the conversion runs under the same file lock (and the in-process per-path mutex) and writes
//   the converted text through support/atomic_replace.hpp, so an interrupted conversion leaves
//   the old file whole. An appender that was waiting for the lock on the replaced file notices
//   that the path now names another file and starts over on the new one;
// - a record whose JSON form would not read back (a non-finite float where the reader takes
//   only numbers) is refused before anything is written;
// - loader and appender tell the two forms apart by the same white-space rule (whitespace.hpp).
//
// A record type takes part through RecordCodec<T>, which serves every described record
// (support/record.hpp) as it is and may be specialised for a type with a JSON form of its own.

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/atomic_replace.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/json/record_json.hpp"
#include "support/utf8.hpp"
#include "tuning/records/data_dir.hpp"
#include "tuning/records/file_error.hpp"
#include "tuning/records/whitespace.hpp"

namespace zelvorin::util {

template <class T>
struct RecordCodec {
  static void write(json::Writer& out, const T& value) { json::write(out, value); }
  static std::expected<T, json::Error> read(json::Reader& in) { return json::read<T>(in); }
};

// ---- the non-generic steps ------------------------------------------------------------------

// The whole file as it is; nothing when the file or its folder does not exist. Any other
// failure (the path names a folder or anything else that is not a regular file, a link loop, no
// permission, a failing disk) is an error, as it is for an append.
std::expected<std::optional<std::string>, FileError> read_file_if_present(const std::filesystem::path& path);

// The same, as text: invalid UTF-8 is an invalid-data error.
std::expected<std::optional<std::string>, FileError> read_text_if_present(const std::filesystem::path& path);

FileError invalid_utf8();

// Converts the text of a legacy array file to the text of a lines file.
using LegacyConverter = std::function<std::expected<std::string, FileError>(std::string_view)>;

// What an append needs to know of the records it appends.
struct LineFormat {
  LegacyConverter convert;
  // Whether a line (without its line end) is one whole record.
  bool (*is_record)(std::string_view line) = nullptr;
};

// How long an append waits for another process's lock on the file before it gives up.
inline constexpr std::chrono::milliseconds kAppendLockWait{3000};

// Appends `line` (its line end included) to the file, converting a legacy array file first.
// `write` hands the bytes to the file; tests pass one that fails or stops short.
std::expected<void, FileError> append_line(const std::filesystem::path& path, std::string_view line,
                                           const LineFormat& format,
                                           std::chrono::milliseconds lock_wait = kAppendLockWait,
                                           fs::WriteCall write = ::write);

// Creates the folder part of `path` with its missing parents (nothing for a bare file name).
std::expected<void, FileError> create_parent_folder(const std::filesystem::path& path);

// The JSON error as an invalid-data error, its position counted from `first_line` of the file.
FileError json_fault(const json::Error& error, std::size_t first_line = 1);

// ---- reading --------------------------------------------------------------------------------

template <class T>
std::expected<T, json::Error> read_one(std::string_view text) {
  json::Reader in(text);
  auto value = RecordCodec<T>::read(in);
  if (!value) return value;
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// Whether `line` is valid UTF-8 holding exactly one record.
template <class T>
bool is_whole_record(std::string_view line) {
  return utf8::is_valid(line) && read_one<T>(line).has_value();
}

// One JSON array of records, each in any form the record's reader takes.
template <class T>
std::expected<std::vector<T>, json::Error> read_array(std::string_view text) {
  json::Reader in(text);
  if (in.peek() != json::Token::ArrayStart) return std::unexpected(in.invalid_type("a sequence"));
  if (auto open = in.begin_array(); !open) return std::unexpected(std::move(open.error()));
  std::vector<T> records;
  while (true) {
    auto more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto record = RecordCodec<T>::read(in);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return records;
}

// Every record of a file in either form, in file order; a missing or blank file holds none.
template <class T>
std::expected<std::vector<T>, FileError> load_records(const std::filesystem::path& path) {
  auto bytes = read_file_if_present(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::vector<T>{};
  std::string_view rest(**bytes);
  // The white space skipped is valid UTF-8: the skip stops at the first byte that is not.
  const std::size_t skipped = leading_whitespace_length(rest);
  std::size_t line_number = 1 + static_cast<std::size_t>(std::count(rest.begin(), rest.begin() + skipped, '\n'));
  rest.remove_prefix(skipped);
  if (rest.empty()) return std::vector<T>{};
  if (rest.front() == '[') {
    if (!utf8::is_valid(rest)) return std::unexpected(invalid_utf8());
    auto records = read_array<T>(rest);
    if (!records) return std::unexpected(json_fault(records.error(), line_number));
    return std::move(*records);
  }
  // A last line without its line end may be what is left of an append that never finished (it
  // was never acknowledged); unless it is a whole record it is skipped, not allowed to fail the
  // load and take every record before it along. Every ended line must read.
  const std::size_t ended = rest.rfind('\n') + 1;  // 0 when there is no line end at all
  const std::string_view unended = rest.substr(ended);
  rest = rest.substr(0, ended);
  if (!utf8::is_valid(rest)) return std::unexpected(invalid_utf8());
  std::vector<T> records;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) {
      auto record = read_one<T>(line);
      if (!record) return std::unexpected(json_fault(record.error(), line_number));
      records.push_back(std::move(*record));
    }
    ++line_number;
  }
  if (utf8::is_valid(unended)) {
    if (auto record = read_one<T>(unended)) records.push_back(std::move(*record));
  }
  return records;
}

template <class T>
std::expected<std::vector<T>, FileError> load_default_records(std::string_view file_name) {
  auto folder = data_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return load_records<T>(*folder / file_name);
}

// ---- writing --------------------------------------------------------------------------------

// The record's compact JSON text, or an invalid-input error when that text would not read back
// as the record (the file would no longer load).
template <class T>
std::expected<std::string, FileError> storable_json(const T& record) {
  std::string text;
  json::Writer out(text);
  RecordCodec<T>::write(out, record);
  if (auto back = read_one<T>(text); !back) {
    return std::unexpected(FileError{FileErrorKind::InvalidInput,
                                     "record cannot be stored, its JSON form does not read back: " +
                                         back.error().message});
  }
  return text;
}

// Appends the record as one line of the file `file_name` in the data folder; returns the file's
// path as built.
template <class T>
std::expected<std::filesystem::path, FileError> append_record(std::string_view file_name, const T& record) {
  auto line = storable_json(record);
  if (!line) return std::unexpected(std::move(line.error()));
  line->push_back('\n');
  auto folder = data_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::filesystem::path path = *folder / file_name;
  const LineFormat format{
      .convert = [](std::string_view legacy) -> std::expected<std::string, FileError> {
        auto records = read_array<T>(legacy.substr(leading_whitespace_length(legacy)));
        if (!records) return std::unexpected(json_fault(records.error()));
        std::string lines;
        for (const T& each : *records) {
          json::Writer out(lines);
          RecordCodec<T>::write(out, each);
          lines.push_back('\n');
        }
        return lines;
      },
      .is_record = &is_whole_record<T>,
  };
  auto appended = append_line(path, *line, format);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return path;
}

// Replaces the file with the records as one JSON array, pretty-printed (two-space indent, "\n"
// line ends, none after the closing bracket). Nothing is written when a record would not read
// back, or when the path names something other than a regular file (a folder, a FIFO, a device).
// The file stays the file it was: its owner, group and mode are kept, and a file with several
// names is written in place so every name sees the new text. Either way the old file stays whole
// should the writing fail.
template <class T>
std::expected<void, FileError> save_array(const std::filesystem::path& path, std::span<const T> records) {
  for (const T& each : records) {
    if (auto line = storable_json(each); !line) return std::unexpected(std::move(line.error()));
  }
  if (auto folder = create_parent_folder(path); !folder) return folder;
  std::string text;
  json::Writer out(text, json::Style::Pretty);
  out.begin_array();
  for (const T& each : records) RecordCodec<T>::write(out, each);
  out.end_array();
  if (auto written = fs::rewrite_file(path, text); !written) return std::unexpected(file_error(written.error()));
  return {};
}

}  // namespace zelvorin::util
