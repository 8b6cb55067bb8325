#pragma once

// The verifier's second opinion on detected marks.
//
// The networks are reached through two process-wide hooks that the application sets when it
// loads a model set; an absent hook makes its step do nothing. Hooks may be replaced while
// detection threads read them: readers get their own reference, so a replaced network lives
// until the last reader lets go.

#include <memory>

#include "QuenbyEngine/Networks/NetworkInterfaces.h"

namespace Verifier {

// The first opinion. Without it the gate does nothing.
std::shared_ptr<VerifierNet> portableNet();
void setPortableNet(std::shared_ptr<VerifierNet> net);

// The confirming opinion, asked only about marks the first network vetoed.
std::shared_ptr<VerifierNet> portableConfirmNet();
void setPortableConfirmNet(std::shared_ptr<VerifierNet> net);

}  // namespace Verifier
