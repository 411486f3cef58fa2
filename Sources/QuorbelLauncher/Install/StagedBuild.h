#pragma once

#include <QString>

#include <memory>

// A build being installed: a staging folder of its own in the install
// folder, the application found in it once checked, and the flushing that
// writes it out while it is checked. Removes the staging folder (and, after
// a swap, the previous game it then holds) when it goes. Made by
// GameInstaller::stage; movable, not copyable. Blocks its thread when it goes:
// let it go off the main thread.
class StagedBuild
{
public:
    StagedBuild(StagedBuild &&) noexcept;
    StagedBuild &operator=(StagedBuild &&) noexcept;
    ~StagedBuild();

    const QString &folder() const;

private:
    friend class GameInstaller;
    struct State;
    explicit StagedBuild(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
