// The entry point of morvalen2: the command line, then the start-up.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/main/startup.hpp"
#include "platform/rt/stderr_line.hpp"

int main(int argc, char** argv) {
  bool debug = false;
  {
    CLI::App cli("Morvalen 2 — Combined Trading + L2", "morvalen2");
    cli.add_flag("-d,--debug", debug, "Enable debug logging to stderr");
    try {
      cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::cout << cli.help();
      return 0;
    } catch (const CLI::ParseError& e) {
      std::cerr << "error: " << e.what() << "\n\n" << cli.help("", CLI::AppFormatMode::Normal);
      return 2;
    }
  }
  if (debug && setenv("MORVALEN_DEBUG", "1", 1) != 0) {
    morvalen::rt::stderr_line({"failed to set MORVALEN_DEBUG=1: ", std::strerror(errno)});
    return 101;
  }
  morvalen::app::run();
}
