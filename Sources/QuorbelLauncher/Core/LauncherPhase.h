#pragma once

#include <QString>

#include <cstdint>
#include <variant>

// The launcher's one piece of visible state. A plain value: the model holds the
// current one, the view draws it, and every change is logged in text form.
class LauncherPhase
{
public:
    struct Downloading {
        int64_t received = 0;
        int64_t total = 0; // 0 when no size was known at the start
        bool operator==(const Downloading &) const = default;
    };
    struct Installing {
        QString status;
        bool operator==(const Installing &) const = default;
    };
    struct Ready {
        QString message;
        bool operator==(const Ready &) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    struct Checking {
        bool operator==(const Checking &) const = default;
    };
    struct Launching {
        bool operator==(const Launching &) const = default;
    };
    using Value = std::variant<Downloading, Installing, Ready, Failed, Checking, Launching>;

    LauncherPhase() : m_value(Checking{}) {}
    LauncherPhase(Value value) : m_value(std::move(value)) {}

    static LauncherPhase downloading(int64_t received, int64_t total)
    {
        return LauncherPhase(Value(Downloading{received, total}));
    }
    static LauncherPhase installing(QString status) { return LauncherPhase(Value(Installing{std::move(status)})); }
    static LauncherPhase ready(QString message) { return LauncherPhase(Value(Ready{std::move(message)})); }
    static LauncherPhase failed(QString message) { return LauncherPhase(Value(Failed{std::move(message)})); }
    static LauncherPhase checking() { return LauncherPhase(Value(Checking{})); }
    static LauncherPhase launching() { return LauncherPhase(Value(Launching{})); }

    const Value &value() const { return m_value; }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template<typename Case>
    const Case *as() const
    {
        return std::get_if<Case>(&m_value);
    }

    // Same case and equal payloads.
    bool operator==(const LauncherPhase &) const = default;

    // The form used in "Phase: " log lines, e.g. ready("Game is up to date!").
    QString text() const;

private:
    Value m_value;
};
