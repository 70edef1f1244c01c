#include "platform/pc.h"

namespace platform {

int RunProgram(Pc& pc, const std::function<void()>& program) {
    try {
        program();
        pc.dos.terminate(0);
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
}

}  // namespace platform
