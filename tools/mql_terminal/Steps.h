#pragma once
// The words of a scenario step for the terminal, and the steps on the account of MetaTrader 4 (order
// pool) and MetaTrader 5 (positions, orders, deals). A step that does not fit throws
// std::runtime_error naming it.
#include <string>
#include <vector>

#include "Terminal.h"

namespace mql {

int StepInt(const std::string& s);
ulong StepTicket(const std::string& s);  // up to 2^64-1
double StepDouble(const std::string& s);
// The words of `line` from the word `first` on, as one text (an order's comment).
std::wstring StepRest(const std::string& line, std::size_t first);

// Whether `word` names a step on the account of that terminal (during-scan takes only these).
bool IsAccountStep(const std::string& word, bool mql5);
// One step on MetaTrader 4's account (the order pool and history); false when its first word is not
// an account step.
bool AccountStep4(Terminal& t, const std::vector<std::string>& w, const std::string& line);
// One step on MetaTrader 5's account; false when its first word is not an account step. The
// transactions it raises are queued in the terminal for the programs.
bool AccountStep5(Terminal& t, const std::vector<std::string>& w, const std::string& line);

}  // namespace mql
