#pragma once

#include <sys/types.h>

namespace brontel::link {

// What the platform's code-signing service says about the process at the other end of the
// plug-in socket.
enum class PeerSignature {
    signedByAvid,        // signed under Avid's developer team: the peer is Pro Tools
    codeUnavailable,     // the process's code object could not be obtained
    requirementInvalid,  // the signing requirement itself could not be compiled
    notSignedByAvid,
};

// Checks the signer of a peer process. Called on the socket server's queue.
class PeerVerifier {
  public:
    virtual ~PeerVerifier() = default;
    virtual PeerSignature verify(pid_t pid) const = 0;
};

// Linux has no platform code signing, so no peer can prove it is Pro Tools: every peer is
// "not signed by Avid". Only the preference ipcAllowUnverifiedPeers lets a local process in.
class PlatformPeerVerifier final : public PeerVerifier {
  public:
    PeerSignature verify(pid_t pid) const override;
};

}  // namespace brontel::link
