// Runs one Expert Advisor scenario: the terminal (mql_terminal.exe under Wine) is driven one step a
// line, the broker is reached through a proxy that the scenario can cut, and the service's side is a
// consumer bound to the signals exchange and a publisher of replies.
//   ea_scenario SCENARIO TERMINAL_COMMAND...
// The terminal command gets the run's data folder as its last argument. Prints, in true order, each
// signal that arrived ("signal BODY") and the terminal's lines; exits 1 on a harness error (bad step,
// terminal failure) with the reason on standard error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BrokerPeers.h"
#include "TcpProxy.h"

namespace {
using namespace QvMT4Connector::TestSupport;

// The DLL dials port 5672 of the host it is given: the proxy has a loopback address of its own, the
// first free one of 127.0.9.1 to 127.0.9.254, so that runs at the same time never meet.
constexpr char kProxyNet[] = "127.0.9.";
constexpr char kBrokerHost[] = "127.0.0.1";
constexpr int kPort = 5672;

struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The terminal as a child process: steps go to its standard input, its lines come from its output.
class TerminalProcess {
 public:
  explicit TerminalProcess(std::vector<std::string> command) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw HarnessError("cannot make pipes");
    pid_ = fork();
    if (pid_ < 0) throw HarnessError("cannot fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : command) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      std::perror("ea_scenario: cannot start the terminal");
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~TerminalProcess() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Send(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
  }
  // The next line, false at the end of its output.
  bool Read(std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
  }
  // Ends its input and waits: its exit code.
  int Finish() {
    fclose(to_);
    to_ = nullptr;
    std::string rest;
    while (Read(rest)) std::cout << rest << "\n";
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::unique_ptr<TcpProxy> FreeProxy(std::string& host) {
  for (int last = 1; last < 255; ++last) {
    host = kProxyNet + std::to_string(last);
    try {
      return std::make_unique<TcpProxy>(kBrokerHost, kPort, host, kPort);
    } catch (const std::runtime_error&) {
      // taken by another run
    }
  }
  throw HarnessError(std::string("no free address for the proxy in ") + kProxyNet + "*");
}

class Scenario {
 public:
  Scenario(std::vector<std::string> terminal, std::string dataFolder)
      : proxy_(FreeProxy(proxyHost_)), systemId_(UniqueId()), replies_(kBrokerHost) {
    Tap(systemId_);
    terminal.push_back(dataFolder);
    terminal_ = std::make_unique<TerminalProcess>(terminal);
    // The inputs that reach this run's broker and service unless a step sets them.
    Step("defaults InpHost=" + proxyHost_ + " InpLoginEmail=ea.scenario@example.com" +
             " InpPassword=" + kTestPassword + " InpSystemId=" + systemId_,
         0);
  }

  void Run(std::istream& in) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      line = line.substr(first);
      Step(line, number);
    }
    Drain();
    const int code = terminal_->Finish();
    Drain();
    if (code != 0) throw HarnessError("the terminal ended with exit code " + std::to_string(code));
  }

 private:
  void Step(const std::string& line, int number) {
    std::istringstream words(line);
    std::string cmd, arg;
    words >> cmd;
    if (cmd == "broker") {
      words >> arg;
      if (arg != "down" && arg != "up") throw HarnessError(Where(number) + "broker down|up");
      proxy_->Refuse(arg == "down");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the proxy takes the command
      return;
    }
    if (cmd == "reply") {
      const auto at = line.find(' ');
      replies_.Publish("tsqv.response.human.scenario." + systemId_, at == std::string::npos ? "" : line.substr(at + 1));
      return;
    }
    if (cmd == "wait") {
      int ms = -1;
      words >> ms;
      if (ms < 0) throw HarnessError(Where(number) + "wait MS");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Drain();
      return;
    }
    // A system id that a step sets gets a consumer of its own.
    if (cmd == "start" || cmd == "attach") {
      while (words >> arg) {
        if (arg.rfind("InpSystemId=", 0) == 0) Tap(arg.substr(12));
      }
    }
    terminal_->Send(line);
    std::string out;
    while (terminal_->Read(out)) {
      if (out == "done") {
        Drain();
        return;
      }
      Drain();  // what the calls before this line sent comes first
      std::cout << out << "\n" << std::flush;
      terminal_->Send("ok");  // the terminal waits for it before its program goes on
    }
    const int code = terminal_->Finish();
    throw HarnessError(Where(number) + "the terminal ended (exit code " + std::to_string(code) + ") at: " + line);
  }

  static std::string Where(int number) { return number ? "line " + std::to_string(number) + ": " : ""; }

  void Tap(const std::string& systemId) {
    if (taps_.count(systemId) == 0) taps_[systemId] = std::make_unique<SignalTap>("mt4_signal.*." + systemId);
  }

  void Drain() {
    for (auto& [id, tap] : taps_) {
      while (auto m = tap->Next(std::chrono::milliseconds(0))) std::cout << "signal " << m->Body << "\n";
    }
    std::cout << std::flush;
  }

  std::string proxyHost_;
  std::unique_ptr<TcpProxy> proxy_;
  std::string systemId_;
  ReplyPublisher replies_;
  std::map<std::string, std::unique_ptr<SignalTap>> taps_;
  std::unique_ptr<TerminalProcess> terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: ea_scenario SCENARIO TERMINAL_COMMAND...\n";
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "ea_scenario: cannot read " << argv[1] << "\n";
    return 1;
  }
  // The run's data folder (MQL4\Files), kept over restarts within the run.
  char folder[] = "/tmp/qvmt4-ea-scenario.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::cerr << "ea_scenario: cannot make a data folder\n";
    return 1;
  }
  int code = 0;
  try {
    Scenario s(std::vector<std::string>(argv + 2, argv + argc), folder);
    s.Run(in);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "ea_scenario: " << argv[1] << ": " << e.what() << "\n";
    code = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return code;
}
