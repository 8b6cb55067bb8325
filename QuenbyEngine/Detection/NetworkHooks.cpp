// The process-wide network hooks of detection. Each is a shared pointer under its own lock, so a
// detection thread reading a hook while the application replaces it never sees a torn value.

#include <mutex>
#include <utility>

#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"

namespace {

template <typename T>
class Hook {
public:
    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, std::move(value));
        }
        // `old` is released outside the lock: a network's destructor may take its time.
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> value_;
};

Hook<VerifierNet>& verifierHook() {
    static auto* hook = new Hook<VerifierNet>;
    return *hook;
}
Hook<VerifierNet>& confirmHook() {
    static auto* hook = new Hook<VerifierNet>;
    return *hook;
}
Hook<const CatchlightGuard::EyeFinder>& eyeFinderHook() {
    static auto* hook = new Hook<const CatchlightGuard::EyeFinder>;
    return *hook;
}

}  // namespace

std::shared_ptr<VerifierNet> Verifier::portableNet() { return verifierHook().get(); }
void Verifier::setPortableNet(std::shared_ptr<VerifierNet> net) { verifierHook().set(std::move(net)); }
std::shared_ptr<VerifierNet> Verifier::portableConfirmNet() { return confirmHook().get(); }
void Verifier::setPortableConfirmNet(std::shared_ptr<VerifierNet> net) { confirmHook().set(std::move(net)); }

std::shared_ptr<const CatchlightGuard::EyeFinder> CatchlightGuard::portableEyeFinder() { return eyeFinderHook().get(); }
void CatchlightGuard::setPortableEyeFinder(std::shared_ptr<const EyeFinder> finder) {
    eyeFinderHook().set(std::move(finder));
}
