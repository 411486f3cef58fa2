#include "QuorbelLauncher/Model/LauncherModel.h"

#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Pipeline/JobSupport.h"
#include "QuorbelLauncher/Pipeline/UpdateJob.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <chrono>
#include <utility>
#include <exception>

using namespace std::chrono_literals;

namespace {
constexpr auto kQuitDelay = 500ms;
} // namespace

// The model's state. A separate object so that a job that has begun can hold
// the state for as long as it runs, even should the QObject facade be
// destroyed meanwhile; it is also the context that reports from the download
// and installation threads are posted to, so reports still queued when it
// goes away are dropped with it.
class LauncherModel::State : public QObject, public std::enable_shared_from_this<LauncherModel::State>
{
public:
    State(LauncherModel *owner, InstallCheckDepth firstCheck)
        : m_owner(owner), m_environment(UpdateEnvironment::fromSettings()), m_nextCheck(firstCheck)
    {
        // The quick check needs the disk only: begun now, it is done by the
        // time the first job has the server's answer, and the start waits
        // for nothing.
        if (firstCheck == InstallCheckDepth::quick)
            m_startedCheck = startInstallCheck(m_environment.installer.gameBundlePath(), firstCheck);
    }

    const LauncherPhase &phase() const { return m_phase; }
    const std::optional<QString> &installedVersion() const { return m_installedVersion; }
    const GameInstaller &installer() const { return m_environment.installer; }
    bool hasWork() const { return m_work; }

    void start();
    void play();
    UpdateReports reports();

private:
    static QCoro::Task<> updateJob(QPointer<LauncherModel> model);
    static QCoro::Task<> gameStart(std::shared_ptr<State> state);
    QCoro::Task<> launchGame();
    QCoro::Task<bool> runJob();
    QCoro::Task<bool> repairAfterFailedStart();

    void setPhase(LauncherPhase next);
    void setInstalledVersion(std::optional<QString> version);

    QPointer<LauncherModel> m_owner;
    LauncherPhase m_phase;
    std::optional<QString> m_installedVersion;
    const UpdateEnvironment m_environment;
    InstallCheckDepth m_nextCheck;
    std::optional<QFuture<InstallCheck::Damage>> m_startedCheck;
    bool m_work = false;
};

void LauncherModel::State::setPhase(LauncherPhase next)
{
    // Progress within one download is not worth a line; its start is.
    const bool progressOnly = m_phase.is<LauncherPhase::Downloading>() && next.is<LauncherPhase::Downloading>();
    m_phase = std::move(next);
    if (!progressOnly)
        Log::info(QStringLiteral("Phase: ") + m_phase.text());
    if (m_owner)
        emit m_owner->changed();
}

void LauncherModel::State::setInstalledVersion(std::optional<QString> version)
{
    m_installedVersion = std::move(version);
    if (m_owner)
        emit m_owner->changed();
}

UpdateReports LauncherModel::State::reports()
{
    return UpdateReports{
        [this](LauncherPhase next) { setPhase(std::move(next)); },
        [this](std::optional<QString> version) { setInstalledVersion(std::move(version)); },
        // Called on the download's own thread. Each report becomes one piece
        // of main-thread work, which drops it if the job has moved on.
        [this](int64_t received, int64_t total) {
            QMetaObject::invokeMethod(
                this,
                [this, received, total] {
                    if (m_phase.is<LauncherPhase::Downloading>())
                        setPhase(LauncherPhase::downloading(received, total));
                },
                Qt::QueuedConnection);
        },
        // Called on the installation's thread, applied in the order sent,
        // whatever the phase by then.
        [this](const QString &text) {
            QMetaObject::invokeMethod(
                this, [this, text] { setPhase(LauncherPhase::installing(text)); }, Qt::QueuedConnection);
        },
    };
}

void LauncherModel::State::start()
{
    if (m_work)
        return;
    m_work = true;
    // Detached: the job owns its own frame and clears m_work when it ends.
    updateJob(m_owner);
}

QCoro::Task<> LauncherModel::State::updateJob(QPointer<LauncherModel> model)
{
    // The job begins after the event that started it has been handled, and
    // holds the model only weakly until then.
    co_await JobSupport::NextTurn{};
    if (!model)
        co_return;
    const std::shared_ptr<State> state = model->m_state;
    co_await state->runJob();
    state->m_work = false;
}

// Runs one update job while m_work is held by the caller; returns whether
// the installed game is whole as far as the job saw.
QCoro::Task<bool> LauncherModel::State::runJob()
{
    // Held by the caller's frame for as long as this runs.
    const UpdateReports reports = this->reports();
    const InstallCheckDepth depth = std::exchange(m_nextCheck, InstallCheckDepth::quick);
    std::exception_ptr unexpected;
    bool whole = false;
    try {
        whole = co_await runUpdate(m_environment, reports, depth, std::exchange(m_startedCheck, std::nullopt));
    } catch (...) {
        // The update reports its failures in the phase; this is only a guard
        // so that an error nobody foresaw cannot leave RETRY dead.
        unexpected = std::current_exception();
    }
    if (unexpected) {
        const JobSupport::Caught caught = JobSupport::describe(unexpected, PlayerText::downloadFailed);
        Log::info(QStringLiteral("Update failed: ") + caught.text);
        setPhase(LauncherPhase::failed(caught.sentence));
    }
    co_return whole;
}

void LauncherModel::State::play()
{
    if (!m_phase.is<LauncherPhase::Ready>())
        return;
    setPhase(LauncherPhase::launching());
    gameStart(shared_from_this());
}

QCoro::Task<> LauncherModel::State::gameStart(std::shared_ptr<State> state)
{
    // Not an update job: it holds the model's state until it ends but does not
    // keep start() from running.
    co_await JobSupport::NextTurn{};
    co_await state->launchGame();
}

QCoro::Task<> LauncherModel::State::launchGame()
{
    std::exception_ptr failure;
    try {
        co_await m_environment.installer.launch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const JobSupport::Caught caught = JobSupport::describe(failure, PlayerText::startFailed);
        Log::info(QStringLiteral("Launch failed: ") + caught.text);
        if (co_await repairAfterFailedStart())
            co_return;
        setPhase(LauncherPhase::failed(caught.sentence));
        co_return;
    }
    Log::info(QStringLiteral("Launched ") + m_environment.installer.gameBundlePath());
    co_await QCoro::sleepFor(kQuitDelay);
    if (m_owner)
        emit m_owner->terminationRequested();
}

// A game that does not start because a file is missing or not executable
// would fail the same way on every start: the quick check looks for damage,
// the update job repairs it, and PLAY is offered again. Nothing is done for
// a failure the check cannot explain, or while another job runs.
QCoro::Task<bool> LauncherModel::State::repairAfterFailedStart()
{
    if (m_work)
        co_return false;
    m_work = true;
    const QString bundle = m_environment.installer.gameBundlePath();
    bool damaged = false;
    const std::function<void()> check = [&damaged, bundle] { damaged = InstallCheck::quick(bundle).any(); };
    co_await JobSupport::onPool(check);
    const bool repaired = damaged && co_await runJob();
    m_work = false;
    co_return repaired &&m_phase.is<LauncherPhase::Ready>();
}

// ---- LauncherModel

LauncherModel::LauncherModel(InstallCheckDepth firstCheck, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>(this, firstCheck))
{}

LauncherModel::~LauncherModel() = default;

const LauncherPhase &LauncherModel::phase() const
{
    return m_state->phase();
}

const std::optional<QString> &LauncherModel::installedVersion() const
{
    return m_state->installedVersion();
}

const GameInstaller &LauncherModel::installer() const
{
    return m_state->installer();
}

bool LauncherModel::hasWork() const
{
    return m_state->hasWork();
}

void LauncherModel::start()
{
    m_state->start();
}

void LauncherModel::play()
{
    m_state->play();
}

std::function<void(int64_t, int64_t)> LauncherModel::progressReporter() const
{
    return m_state->reports().progress;
}
