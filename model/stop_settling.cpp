// Stop settling: what happens to the picture in the few hundred milliseconds after playback stops.
// Until it lands, a stop freezes the picture where it was drawn and nothing moves it afterwards
// except a later stopped tick at another position.

#include "model/waveform_view_model.h"

namespace brontel::model {

void WaveformViewModel::refreshInsertionPreferenceIfDue() {}
void WaveformViewModel::armStopTrace() {}
void WaveformViewModel::beginStopSettle(double, double) {}
void WaveformViewModel::concludeStopEarlyIfKnown(double, std::optional<double>) {}
void WaveformViewModel::learnInsertionPreference(double, std::string_view) {}
void WaveformViewModel::logStopTrail(uint64_t, double, bool) {}

}  // namespace brontel::model
