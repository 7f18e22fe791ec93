#pragma once

// What both faces of the program do first: the seed and derived keys live in this process's
// memory, so a crash must not write that memory to a core file for anyone to read, and other
// processes of the same user must not read it through ptrace or /proc/PID/mem.
namespace ops {

void disable_core_dumps();

}  // namespace ops
