/*
 * Reads process details from the text files and links under /proc for tests. Processes may end at
 * any moment, so a missing or cut-off entry gives an empty result or is left out rather than
 * raising an error. The process list is built by parsing the stat file of each numeric directory.
 */
#include "test_support/proc.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace tavrin::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which process_stat then rejects for want of
// parentheses.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  const auto text = read_text(proc_dir(pid) / "stat");
  // The name is in parentheses and may hold spaces and parentheses itself.
  const auto open = text.find('(');
  // Searching from the end finds the real closing one: "42 (a) b) S 1 42" gives the name "a) b",
  // and the fields start at "S".
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
    return std::nullopt;
  ProcessStat stat;
  stat.pid = pid;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  // After the name: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime.
  std::string skipped;
  long utime = 0, stime = 0;
  rest >> stat.state >> stat.parent >> stat.group;
  // Skips session to cmajflt, eight fields, to land on utime.
  for (int i = 0; i < 8; ++i) rest >> skipped;
  rest >> utime >> stime;
  // Set to fail if any field was missing or not a number, so no half-filled result gets out.
  if (!rest) return std::nullopt;
  stat.cpu_ticks = utime + stime;
  return stat;
}

std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    pid_t pid = 0;
    const auto [last, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number; this passes over entries such as "self" and "meminfo".
    if (failure != std::errc{} || last != name.data() + name.size()) continue;
    // A process that ended since the listing gives nothing and is skipped.
    if (auto stat = process_stat(pid)) found.push_back(std::move(*stat));
  }
  return found;
}

std::optional<long> status_value(const fs::path& dir, std::string_view field) {
  return field_value(dir / "status", field);
}

// Takes the first number after "field:", so "VmRSS:  1234 kB" gives 1234 and the unit is ignored.
// A value that is not a number gives nothing.
std::optional<long> field_value(const fs::path& file, std::string_view field) {
  std::ifstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    // Requiring the colon right after the name keeps a field from matching a longer one that
    // starts the same way.
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
      continue;
    std::istringstream value(line.substr(field.size() + 1));
    long number = 0;
    if (value >> number) return number;
  }
  return std::nullopt;
}

std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it(proc_dir(pid) / "fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;  // closed since the listing
    const auto target = fs::read_symlink(it->path(), unreadable);
    // A link that can no longer be read stays in the list with an empty target.
    found.emplace_back(std::stoi(it->path().filename().string()), target.string());
  }
  // Sorted while the numbers are still integers, so 2 comes before 10; as text it would be the
  // other way round.
  std::sort(found.begin(), found.end());
  std::vector<std::string> listed;
  for (const auto& [number, target] : found)
    listed.push_back(std::to_string(number) + " -> " + target);
  return listed;
}

}  // namespace tavrin::test
