// The host's standard output and error as the program's terminal.
#pragma once

#include "platform/dos.h"

namespace host {

class StdioTerminal : public platform::Terminal {
public:
    void out(std::string_view text) override;
    void err(std::string_view text) override;
};

}  // namespace host
