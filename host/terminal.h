// The host's standard output and error as the program's terminal.
#pragma once

#include "platform/dos.h"

namespace host {

class StdioTerminal : public platform::Terminal {
public:
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    // The first error writing standard output, or 0.
    int outError() const { return outError_; }

private:
    int outError_ = 0;
};

}  // namespace host
