#pragma once

// Which modal sheet is up, which wait, and the terms gate; the headless half of the window's
// sheets. The views build each sheet's layer and show or collapse it when told.
//
// One sheet is up at a time. A sheet asked for while another is up waits behind it and those
// already waiting, and comes up when the ones before it have closed, so every question is seen
// and answered in turn; nothing is replaced unanswered. While the terms gate is up no other
// sheet may cover it: sheets asked for meanwhile are deferred with the rest of the after-terms
// work and asked for again, in request order, once the terms are accepted. The gate itself
// comes up at once; a sheet it covers is set aside and comes back after it.
//
// Each sheet keeps its own default action (the one Enter runs), so a waiting sheet never takes
// Enter from the sheet that is up. Window thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class SheetQueue {
public:
    using Id = uint64_t;

    struct Host {
        std::function<void(Id)> show;     // put the sheet up (again, after the gate covered it)
        std::function<void(Id)> hide;     // collapse it
        std::function<void(Id)> settled;  // the sheet `Id` closed and no sheet is up any more
        // Where work deferred until the terms goes, when the owner keeps one list of it for
        // everything that waits (else the queue keeps its own).
        std::function<void(std::function<void()>)> defer;
    };

    explicit SheetQueue(Host host);

    // A fresh id for a sheet the caller is about to present.
    Id newId() { return ++lastId_; }
    // Asks for the sheet: up at once when no sheet is up, else waiting in turn; deferred until
    // the terms are accepted while the gate is up.
    void present(Id id);
    // Puts the terms gate up at once, ahead of any open sheet, and raises the gate.
    void presentGate(Id id);
    // Closes the sheet that is up and brings up the next waiting one. Nothing while the gate is up.
    void close();
    // Takes the sheet `id` away without an answer: closed when it is up, dropped from the line
    // when it waits. Answers whether it was up or waiting.
    bool withdraw(Id id);
    // The gate's acceptance: lowers the gate, closes it, then runs the after-terms work in order.
    void acceptTerms();

    std::optional<Id> current() const { return current_; }
    bool sheetOpen() const { return current_.has_value(); }
    size_t waitingCount() const { return waiting_.size(); }
    bool termsGateUp() const { return termsGateUp_; }

    void setDefault(Id id, std::function<void()> action);
    // The default action of the sheet that is up, or none.
    std::function<void()> defaultAction() const;

    // Work that waits for the terms of use (runs at once when they are accepted already is the
    // caller's choice); run in the order added by `acceptTerms`.
    void deferUntilTerms(std::function<void()> action) {
        if (host_.defer) host_.defer(std::move(action));
        else afterTerms_.push_back(std::move(action));
    }
    size_t afterTermsCount() const { return afterTerms_.size(); }

private:
    void show(Id id);

    Host host_;
    Id lastId_ = 0;
    std::optional<Id> current_;
    std::deque<Id> waiting_;
    std::map<Id, std::function<void()>> defaults_;
    bool termsGateUp_ = false;
    std::vector<std::function<void()>> afterTerms_;
};
