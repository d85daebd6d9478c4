// What the kernel tells of processes under /proc, for tests and the benchmark that watch a
// program from outside: its state, its memory, its descriptors.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // as the kernel shortens it (15 characters)
  char state = '?';  // 'Z' for a zombie
  pid_t parent = 0;
  pid_t group = 0;
  long cpu_ticks = 0;  // user and system time, in clock ticks
};

// Nothing once the process is gone.
std::optional<ProcessStat> process_stat(pid_t pid);
// Every process the system has at this moment.
std::vector<ProcessStat> all_processes();

inline std::filesystem::path proc_dir(pid_t pid) {
  return std::filesystem::path("/proc") / std::to_string(pid);
}
// A number field of the status file in a process's or a thread's folder ("VmRSS", in KiB;
// "voluntary_ctxt_switches"); nothing when the file or the field is not there.
std::optional<long> status_value(const std::filesystem::path& dir, std::string_view field);
// The same from any file of "Field: number" lines, such as smaps_rollup ("Pss", in KiB).
std::optional<long> field_value(const std::filesystem::path& file, std::string_view field);

// The open descriptors of a process as "number -> what it is", in number order.
std::vector<std::string> open_descriptors(pid_t pid);

std::string read_text(const std::filesystem::path& file);

}  // namespace tavrin::test
