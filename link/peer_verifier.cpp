/*
 * Reports every peer process as not signed by Avid, ignoring its pid.
 */
#include "link/peer_verifier.h"

namespace brontel::link {

PeerSignature PlatformPeerVerifier::verify(pid_t) const {
    return PeerSignature::notSignedByAvid;
}

}  // namespace brontel::link
