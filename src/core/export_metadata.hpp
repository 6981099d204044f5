// What the tester says about the run behind an export: expert, symbol, timeframe, tested
// period, initial deposit and model, as found in the file itself.
#pragma once

#include <string>


namespace hv::core {

// Every field is a text, empty when the file does not say.
struct ExportMetadata {
    std::string expert;           // the expert advisor or strategy
    std::string symbol;           // "EURUSD"
    std::string timeframe;        // "M1", "D1", or as the file writes it ("Monthly")
    std::string period_start;     // "YYYY-MM-DD"
    std::string period_end;       // "YYYY-MM-DD"
    std::string initial_deposit;  // as written: "1000.00", "10000 USD"
    std::string model;            // "Every tick (...)"
    bool empty() const {
        return expert.empty() && symbol.empty() && timeframe.empty() && period_start.empty() &&
               period_end.empty() && initial_deposit.empty() && model.empty();
    }
};

}  // namespace hv::core
