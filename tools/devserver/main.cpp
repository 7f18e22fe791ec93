#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command_line = devserver::parse_command_line(args);
  if (!command_line) {
    std::cerr << "vesk-devserver: " << command_line.error().text() << "\n" << devserver::usage() << "\n";
    return 2;
  }
  if (command_line->help) {
    std::cout << devserver::help();
    return 0;
  }
  // A shell starts background jobs with SIGINT ignored; the server still ends on it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // Blocked before any thread starts, so every thread inherits the mask and sigwait alone
  // receives the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = devserver::Server::start(std::move(command_line->options));
  if (!server) {
    std::cerr << "vesk-devserver: " << server.error().text() << "\n";
    return 1;
  }
  std::cout << (*server)->banner() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}
