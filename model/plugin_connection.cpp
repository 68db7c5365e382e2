// The plug-in connection lifecycle. Until its heartbeat and banners land, a tick only marks the
// plug-in as connected.

#include "model/waveform_view_model.h"

namespace brontel::model {

void WaveformViewModel::triggerConnectionFlash() {}
void WaveformViewModel::refreshHeartbeat() {}

}  // namespace brontel::model
