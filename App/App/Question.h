#pragma once

// A question sheet: the first button carries the action, the last is "Cancel". The texts are
// English; the sheet shows them translated.

#include <string>
#include <utility>
#include <vector>

struct Question {
    Question() = default;
    Question(std::string t, std::string m, std::vector<std::string> b, std::vector<std::string> a = {})
        : title(std::move(t)), message(std::move(m)), buttons(std::move(b)), about(std::move(a)) {}
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    std::vector<std::string> about;  // the pictures it acts on: it goes unanswered when one leaves the list
};
