/*
 * Translates the options and the chosen sound cards into the settings of the virtual PC. A size
 * that was not given is not written, so PcConfig's own default stands.
 */
#include "host/config/pc_config.h"

#include "assets/embedded.h"

namespace host {

platform::PcConfig PcConfigOf(const HostOptions& options, const SoundCards& cards) {
    platform::PcConfig config;
    config.font8x8 = assets::Embedded("font8x8.bin");
    config.dos.directory = options.dir;
    config.dos.fixedTime = options.seed;
    if (options.conventionalKb) {
        config.dos.conventionalBytes = *options.conventionalKb * 1024;
    }
    if (options.heapKb) {
        config.dos.heapBytes = *options.heapKb * 1024;
    }
    if (options.emsKb) {
        // A given 0 still counts as given: it switches the memory off rather than leaving the
        // default.
        config.ems.present = *options.emsKb != 0;
        config.ems.kilobytes = *options.emsKb;
    }
    if (options.xmsKb) {
        config.xms.present = *options.xmsKb != 0;
        config.xms.kilobytes = *options.xmsKb;
    }
    config.dos.environment = cards.environment;
    config.processor = options.cpu;
    return config;
}

}  // namespace host
