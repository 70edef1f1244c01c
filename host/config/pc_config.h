// The virtual PC a run of the demo gets from its options and sound cards;
// every host builds it here, so that runs on any host are the same run.
#pragma once

#include "host/config/options.h"
#include "host/config/sound_cards.h"
#include "platform/pc.h"

namespace host {

platform::PcConfig PcConfigOf(const HostOptions& options, const SoundCards& cards);

}  // namespace host
