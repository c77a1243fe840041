// The simulated MetaTrader 4 or 5 terminal: the translated Expert Advisor on up to two charts, driven one
// step a line on standard input (the runner's scenario steps for the terminal), every event one
// line on standard output (each answered by the runner on standard input before the program goes on),
// and "done" after each step. A harness fault (a bad step, a module that
// cannot be loaded, an import that does not fit its function) ends it with exit code 2 and the
// reason on standard error.
//   mql_terminal.exe DATA_FOLDER     (a host path; MQL4\Files or MQL5\Files lives under it)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Program4.h"
#include "Program5.h"
#include "Steps.h"
#include "WinApi.h"

namespace mql_program {
extern const char* const kImports;
extern const int kDialect;  // 4: MQL4, 5: MQL5
std::unique_ptr<mql::Program> MakeProgram(mql::Chart& chart);
}  // namespace mql_program

namespace {
using mql::Chart;
using mql::Program;
using mql::Terminal;

struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Inputs = std::vector<std::pair<std::wstring, std::wstring>>;

struct Copy {
  std::unique_ptr<Chart> chart;
  std::unique_ptr<Program> program;
  Inputs inputs;  // as the step gave them
  bool tester = false;
};

class Session {
 public:
  explicit Session(Terminal& t) : t_(t) {
    t_.prices[L"EURUSD"] = {1.1, 1.1002};
    modules_ = mql::ImportModules(mql_program::kImports);
    for (const auto& m : modules_) loaded_[m] = false;
  }

  void Step(const std::string& line) {
    // A step inside a program's event (during-scan) leaves the delivery of its transactions to the
    // step that runs the event: a program never gets an event in the middle of another.
    ++depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty()) return;
    const std::string& cmd = w[0];
    if (cmd == "defaults") {
      defaults_ = ParseInputs(w, 1, nullptr);
    } else if (cmd == "start") {
      bool tester = false;
      Inputs inputs = ParseInputs(w, 1, &tester);
      if (copies_.count(1)) throw HarnessError("start: the Expert Advisor already runs (stop or restart first)");
      Attach(1, inputs, tester);
    } else if (cmd == "attach") {
      bool tester = false;
      Inputs inputs = ParseInputs(w, 1, &tester);
      if (copies_.count(2)) throw HarnessError("attach: the second copy already runs");
      Attach(2, inputs, tester);
    } else if (cmd == "detach") {
      Need(w, 1, 1);
      Unload(2, mql::REASON_REMOVE);
    } else if (cmd == "stop") {
      Need(w, 1, 1);
      Stop();
    } else if (cmd == "restart") {
      Need(w, 1, 1);
      std::map<int, std::pair<Inputs, bool>> again;
      for (const auto& [n, c] : copies_) again[n] = {c.inputs, c.tester};
      if (again.empty()) throw HarnessError("restart: nothing runs");
      Stop();
      for (const auto& [n, a] : again) Attach(n, a.first, a.second);
    } else if (cmd == "reinit") {
      if (w.size() < 2) throw HarnessError("reinit needs a reason");
      Reinit(Reason(w[1]), ParseInputs(w, 2, nullptr));
    } else if (cmd == "tick") {
      Need(w, 1, 2);
      const int n = w.size() > 1 ? Int(w[1]) : 1;
      for (int k = 0; k < n; ++k) Tick();
    } else if (cmd == "race") {
      // race TICKET PRICE [LOTS]: the order closes while the program reads the pool.
      Need(w, 3, 4);
      Step("during-scan close" + line.substr(line.find(cmd) + cmd.size()));
      return;
    } else if (cmd == "during-scan") {
      // An account step that happens in the middle of the next scan of the pool.
      const std::string inner = line.substr(line.find(cmd) + cmd.size());
      const std::string account = w.size() > 1 ? w[1] : "";
      if (!mql::IsAccountStep(account, Mql5())) throw HarnessError("during-scan takes an account step");
      scanSteps_.push_back(inner);
      t_.duringScan = [this] {
        const auto steps = std::move(scanSteps_);
        scanSteps_.clear();
        for (const auto& s : steps) Step(s);
      };
      return;
    } else if (Mql5() ? mql::AccountStep5(t_, w, line) : mql::AccountStep4(t_, w, line)) {
      // The account took it.
    } else if (cmd == "price") {
      Need(w, 4, 4);
      t_.prices[mql::FromUtf8(w[1])] = {Double(w[2]), Double(w[3])};
    } else if (cmd == "dlls") {
      Need(w, 2, 2);
      if (w[1] != "on" && w[1] != "off") throw HarnessError("dlls on|off");
      t_.dllsAllowed = w[1] == "on";
    } else if (cmd == "comment") {
      Need(w, 1, 1);
      for (const auto& [n, c] : copies_) t_.Emit(n, "comment", c.chart->comment);
    } else {
      throw HarnessError("unknown step: " + line);
    }
    if (depth_ == 1) DeliverTransactions();
    ReportModules();
  }

 private:
  static void Need(const std::vector<std::string>& w, std::size_t least, std::size_t most) {
    if (w.size() < least || w.size() > most) throw HarnessError("wrong number of words in the step '" + w[0] + "'");
  }
  static bool Mql5() { return mql_program::kDialect == 5; }
  static int Int(const std::string& s) { return mql::StepInt(s); }
  static double Double(const std::string& s) { return mql::StepDouble(s); }
  static int Reason(const std::string& s) {
    static const std::map<std::string, int> names{{"recompile", mql::REASON_RECOMPILE},
                                                   {"chartchange", mql::REASON_CHARTCHANGE},
                                                   {"parameters", mql::REASON_PARAMETERS},
                                                   {"account", mql::REASON_ACCOUNT},
                                                   {"template", mql::REASON_TEMPLATE}};
    const auto it = names.find(s);
    return it != names.end() ? it->second : Int(s);
  }
  Inputs ParseInputs(const std::vector<std::string>& w, std::size_t from, bool* tester) {
    Inputs out;
    for (std::size_t k = from; k < w.size(); ++k) {
      if (tester != nullptr && w[k] == "tester") {
        *tester = true;
        continue;
      }
      const auto eq = w[k].find('=');
      if (eq == std::string::npos || eq == 0) throw HarnessError("expected INPUT=VALUE, found " + w[k]);
      out.emplace_back(mql::FromUtf8(w[k].substr(0, eq)), mql::FromUtf8(w[k].substr(eq + 1)));
    }
    return out;
  }

  // ---- the program's events ----
  // Runs one event of the copy; a runtime error stops the copy (no more events, no OnDeinit), and
  // ExpertRemove ends it after the event: OnDeinit(REASON_PROGRAM) and unloading.
  template <class F>
  void Event(int n, F f, bool mayRemove = true) {
    Copy& c = copies_.at(n);
    c.program->refreshRates();
    try {
      f(*c.program);
    } catch (const mql::Stop& s) {
      std::string where = s.file.empty() ? "" : " at " + s.file + ":" + std::to_string(s.line);
      t_.Emit(n, "error", mql::FromUtf8(s.what + where));
      copies_.erase(n);
      return;
    }
    if (mayRemove) Removal(n);
  }

  void Removal(int n) {
    if (copies_.count(n) && copies_.at(n).program->removeRequested()) {
      t_.Emit(n, "removed", L"");
      Unload(n, mql::REASON_PROGRAM);
    }
  }

  void Attach(int n, const Inputs& inputs, bool tester) {
    Copy c;
    c.chart = std::make_unique<Chart>(Chart{t_, n, L"EURUSD", 0, false, L""});
    c.chart->id = 131000000000000000LL + n;
    c.chart->tester = tester;
    c.inputs = inputs;
    c.tester = tester;
    c.program = mql_program::MakeProgram(*c.chart);  // loads the #import modules
    copies_[n] = std::move(c);
    Init(n, {});
  }

  void SetInputs(int n, const Inputs& extra) {
    Copy& c = copies_.at(n);
    c.program->mqlrt_reset_inputs();
    auto set = [&](const Inputs& list, bool must) {
      for (const auto& [name, value] : list) {
        if (!c.program->mqlrt_set_input(name, value) && must) {
          throw HarnessError("no input " + mql::Utf8(name) + " of that type takes " + mql::Utf8(value));
        }
      }
    };
    // The runner's defaults where the program has such inputs, then the step's own.
    Inputs defaults;
    for (const auto& d : defaults_) {
      bool given = false;
      for (const auto& [name, value] : c.inputs) given = given || name == d.first;
      if (!given) defaults.push_back(d);
    }
    set(defaults, false);
    set(c.inputs, true);
    for (const auto& e : extra) {
      c.inputs.push_back(e);
    }
    set(extra, true);
  }

  void Init(int n, const Inputs& extra) {
    SetInputs(n, extra);
    int result = 0;
    copies_.at(n).program->resetLastError();
    Event(n, [&](Program& p) { result = p.mqlrt_init(); }, false);
    if (!copies_.count(n)) return;
    t_.Emit(n, "init", std::to_wstring(result));
    if (result != 0) {
      Unload(n, mql::REASON_INITFAILED);
    } else {
      Removal(n);
    }
  }

  void Deinit(int n, int reason) {
    Copy& c = copies_.at(n);
    c.program->setUninitReason(reason);
    Event(n, [&](Program& p) { p.mqlrt_deinit(reason); }, false);
    t_.Emit(n, "deinit", std::to_wstring(reason));
  }

  void Unload(int n, int reason) {
    if (!copies_.count(n)) throw HarnessError("copy " + std::to_string(n) + " does not run");
    Deinit(n, reason);
    copies_.erase(n);  // frees the #import modules
  }

  void Stop() {
    std::vector<int> running;
    for (const auto& [n, c] : copies_) running.push_back(n);
    for (int n : running) {
      if (copies_.count(n)) Unload(n, mql::REASON_CLOSE);
    }
    // Temporary terminal variables live until the terminal closes.
    for (auto it = t_.globals.begin(); it != t_.globals.end();) {
      it = it->second.temporary ? t_.globals.erase(it) : std::next(it);
    }
  }

  void Reinit(int reason, const Inputs& extra) {
    if (!copies_.count(1)) throw HarnessError("reinit: the Expert Advisor does not run");
    Deinit(1, reason);
    if (copies_.count(1)) Init(1, extra);
  }

  void Tick() {
    int period = 0;
    for (const auto& [n, c] : copies_) {
      if (period == 0 && c.program->timerMs() > 0) period = c.program->timerMs();
    }
    if (period == 0) period = 1000;
    t_.elapsedMs += period;
    t_.now = Terminal::kStartTime + t_.elapsedMs / 1000;
    std::vector<int> running;
    for (const auto& [n, c] : copies_) running.push_back(n);
    for (int n : running) {
      if (copies_.count(n) && copies_.at(n).program->mqlrt_tick_defined()) {
        Event(n, [](Program& p) { p.mqlrt_tick(); });
      }
      if (copies_.count(n) && copies_.at(n).program->timerMs() > 0) {
        Event(n, [](Program& p) { p.mqlrt_timer(); });
      }
    }
  }

  // MetaTrader 5: each running copy gets the queued transactions (OnTradeTransaction), then OnTrade
  // once; the account is already in its state after the step. Steps that happen during these events
  // (during-scan) queue theirs, delivered in the next round.
  void DeliverTransactions() {
    while (!t_.transactions.empty()) {
      auto batch = std::move(t_.transactions);
      t_.transactions.clear();
      if (t_.transactionsReversed) std::reverse(batch.begin(), batch.end());
      std::vector<int> running;
      for (const auto& [n, c] : copies_) running.push_back(n);
      for (int n : running) {
        for (const auto& x : batch) {
          if (!copies_.count(n)) break;
          Event(n, [&](Program& p) {
            static_cast<mql::Program5&>(p).mqlrt_trade_transaction(x.trans, x.request, x.result);
          });
        }
        if (copies_.count(n)) Event(n, [](Program& p) { static_cast<mql::Program5&>(p).mqlrt_trade(); });
      }
    }
  }

  // "dll loaded NAME" / "dll unloaded NAME" whenever one of the program's own modules comes or goes.
  void ReportModules() {
    for (const auto& m : modules_) {
      const bool now = mql::OwnModuleLoaded(m);
      if (now != loaded_[m]) t_.Emit(1, now ? "dll loaded" : "dll unloaded", mql::FromUtf8(m));
      loaded_[m] = now;
    }
  }

  Terminal& t_;
  int depth_ = 0;
  std::vector<std::string> scanSteps_;
  std::map<int, Copy> copies_;
  Inputs defaults_;
  std::vector<std::string> modules_;
  std::map<std::string, bool> loaded_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mql_terminal.exe DATA_FOLDER\n");
    return 2;
  }
  std::wstring files = mql::FromUtf8(argv[1]);
  for (auto& c : files) {
    if (c == L'/') c = L'\\';
  }
  if (!files.empty() && files[0] == L'\\') files = L"Z:" + files;  // a host path, through Wine's Z:
  Terminal terminal(files + (mql_program::kDialect == 5 ? L"\\MQL5\\Files" : L"\\MQL4\\Files"));
  Session session(terminal);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      session.Step(line);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mql_terminal: %s (step: %s)\n", e.what(), line.c_str());
      return 2;
    }
    std::printf("done\n");
    std::fflush(stdout);
  }
  return 0;
}
