#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <span>

// Every text a player reads or hears, by its English source. The launcher's
// values (phases, errors) and its log hold the English; the views show it in
// the player's language through shown(), which finds the source a text was
// made from, translates that and fills in the arguments, each shown in turn.
// So the log stays English for bug reports, and a text made anywhere (the
// platform layer's error descriptions among them) reaches the player
// translated without every layer knowing of translation.
//
// The sources are the translation files' source texts (context "PlayerText");
// tools/update-translations collects them from this header.
namespace PlayerText {

// The view's own words.
inline constexpr char play[] = QT_TRANSLATE_NOOP("PlayerText", "PLAY");
inline constexpr char retry[] = QT_TRANSLATE_NOOP("PlayerText", "RETRY");
inline constexpr char checking[] = QT_TRANSLATE_NOOP("PlayerText", "Checking for updates…");
inline constexpr char starting[] = QT_TRANSLATE_NOOP("PlayerText", "Starting…");
inline constexpr char versionLabel[] = QT_TRANSLATE_NOOP("PlayerText", "Version %1");
// %1 whole percents, %2 and %3 sizes as megabytes() gives them.
inline constexpr char progress[] = QT_TRANSLATE_NOOP("PlayerText", "%1% (%2/%3)");
// %1 decimal megabytes with one digit after the locale's decimal sign.
inline constexpr char megabytes[] = QT_TRANSLATE_NOOP("PlayerText", "%1MB");

// Phases.
inline constexpr char upToDate[] = QT_TRANSLATE_NOOP("PlayerText", "Game is up to date!");
inline constexpr char notChecked[] = QT_TRANSLATE_NOOP("PlayerText", "Couldn't check for updates.");
inline constexpr char installing[] = QT_TRANSLATE_NOOP("PlayerText", "Installing…");
inline constexpr char unpacking[] = QT_TRANSLATE_NOOP("PlayerText", "Unpacking…");
inline constexpr char checkingSignature[] = QT_TRANSLATE_NOOP("PlayerText", "Checking signature…");

// Failures of the update.
inline constexpr char unreachable[] = QT_TRANSLATE_NOOP("PlayerText",
                                                        "Couldn't reach the game server. Check your connection and try again.");
inline constexpr char badServerAddress[] = QT_TRANSLATE_NOOP("PlayerText", "The game server address is invalid.");
inline constexpr char noDownloads[] = QT_TRANSLATE_NOOP("PlayerText", "Downloads are not configured in this launcher build.");
inline constexpr char closeToInstall[] = QT_TRANSLATE_NOOP("PlayerText", "Close Quorbel! to install version %1.");
// %1 a size as formatByteCount() gives it.
inline constexpr char notEnoughSpace[] = QT_TRANSLATE_NOOP("PlayerText",
                                                           "Not enough disk space. The update needs about %1 free.");
inline constexpr char notAnnounced[] = QT_TRANSLATE_NOOP("PlayerText",
                                                         "The download is not the release the game's makers announced.");
// %1 the description of what went wrong, itself a sentence.
inline constexpr char downloadFailed[] = QT_TRANSLATE_NOOP("PlayerText", "The download failed: %1");
inline constexpr char startFailed[] = QT_TRANSLATE_NOOP("PlayerText", "The game could not be started: %1");
inline constexpr char unknownError[] = QT_TRANSLATE_NOOP("PlayerText", "An unknown error occurred.");
inline constexpr char downloadStatus[] = QT_TRANSLATE_NOOP("PlayerText", "Download failed with HTTP status %1.");
inline constexpr char invalidVersion[] = QT_TRANSLATE_NOOP("PlayerText", "The game server sent an invalid version \"%1\".");
inline constexpr char serverStatus[] = QT_TRANSLATE_NOOP("PlayerText", "The game server answered with status %1.");
inline constexpr char badDownloadAddress[] = QT_TRANSLATE_NOOP("PlayerText", "The download address is invalid.");
inline constexpr char notYetAvailable[] = QT_TRANSLATE_NOOP(
    "PlayerText", "Version %1 is not available for download yet. Please try again later.");

// Failures of the installation.
inline constexpr char unpackingFailed[] = QT_TRANSLATE_NOOP("PlayerText", "Unpacking the game failed. Please try again.");
inline constexpr char notOneApplication[] = QT_TRANSLATE_NOOP("PlayerText",
                                                              "The download does not contain exactly one application.");
inline constexpr char notTheGame[] = QT_TRANSLATE_NOOP("PlayerText", "The download is not Quorbel!.");
inline constexpr char cannotRead[] = QT_TRANSLATE_NOOP("PlayerText", "The downloaded game could not be read.");
inline constexpr char badRequirement[] = QT_TRANSLATE_NOOP("PlayerText", "Internal error: invalid code requirement.");
inline constexpr char signatureRejected[] = QT_TRANSLATE_NOOP(
    "PlayerText", "The downloaded game failed the signature check and was not installed.");
inline constexpr char wrongVersion[] = QT_TRANSLATE_NOOP("PlayerText", "The download contains version %1, expected %2.");

// The platform layer's descriptions, which follow "The download failed: " and
// "The game could not be started: ". Written there in the same words (a test
// holds the two together).
inline constexpr char urlCancelled[] = QT_TRANSLATE_NOOP("PlayerText", "The request was cancelled.");
inline constexpr char urlBadURL[] = QT_TRANSLATE_NOOP("PlayerText", "The address is not a valid URL.");
inline constexpr char urlTimedOut[] = QT_TRANSLATE_NOOP("PlayerText", "The request timed out.");
inline constexpr char urlUnsupported[] = QT_TRANSLATE_NOOP("PlayerText", "The address uses an unsupported protocol.");
inline constexpr char urlCannotFindHost[] = QT_TRANSLATE_NOOP("PlayerText",
                                                              "A server with the specified hostname could not be found.");
inline constexpr char urlCannotConnect[] = QT_TRANSLATE_NOOP("PlayerText", "Could not connect to the server.");
inline constexpr char urlConnectionLost[] = QT_TRANSLATE_NOOP("PlayerText", "The network connection was lost.");
inline constexpr char urlDnsFailed[] = QT_TRANSLATE_NOOP("PlayerText", "The DNS lookup failed.");
inline constexpr char urlTooManyRedirects[] = QT_TRANSLATE_NOOP("PlayerText", "There were too many HTTP redirects.");
inline constexpr char urlUnavailable[] = QT_TRANSLATE_NOOP("PlayerText", "The requested resource is unavailable.");
inline constexpr char urlOffline[] = QT_TRANSLATE_NOOP("PlayerText", "The Internet connection appears to be offline.");
inline constexpr char urlBadResponse[] = QT_TRANSLATE_NOOP("PlayerText", "The server returned a bad response.");
inline constexpr char urlAuthentication[] = QT_TRANSLATE_NOOP("PlayerText", "The server requires authentication.");
inline constexpr char urlInsecure[] = QT_TRANSLATE_NOOP(
    "PlayerText", "The resource could not be loaded because it would leave a secure connection for an insecure one.");
inline constexpr char urlTooLarge[] = QT_TRANSLATE_NOOP("PlayerText", "The server's answer exceeds the maximum size.");
inline constexpr char urlSecureFailed[] = QT_TRANSLATE_NOOP(
    "PlayerText", "An SSL error has occurred and a secure connection to the server cannot be made.");
inline constexpr char urlUntrusted[] = QT_TRANSLATE_NOOP("PlayerText",
                                                         "The certificate for this server is invalid or not trusted.");
inline constexpr char urlCannotCreate[] = QT_TRANSLATE_NOOP("PlayerText", "The download file could not be created.");
inline constexpr char urlCannotOpen[] = QT_TRANSLATE_NOOP("PlayerText", "The download file could not be opened.");
inline constexpr char urlCannotWrite[] = QT_TRANSLATE_NOOP("PlayerText", "The download file could not be written.");
inline constexpr char urlUnknown[] = QT_TRANSLATE_NOOP("PlayerText", "An unknown network error occurred.");
inline constexpr char jsonInvalid[] = QT_TRANSLATE_NOOP(
    "PlayerText", "The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).");
inline constexpr char jsonNotObject[] = QT_TRANSLATE_NOOP("PlayerText",
                                                          "The data couldn’t be read because it isn’t a JSON object.");
inline constexpr char jsonNoVersion[] = QT_TRANSLATE_NOOP("PlayerText",
                                                          "The data couldn’t be read because the member “version” is missing.");
inline constexpr char jsonVersionNotText[] = QT_TRANSLATE_NOOP(
    "PlayerText", "The data couldn’t be read because the member “version” is not a string.");
inline constexpr char appNotFound[] = QT_TRANSLATE_NOOP("PlayerText", "The application “%1” can’t be found.");
inline constexpr char appDamaged[] = QT_TRANSLATE_NOOP(
    "PlayerText", "The application “%1” can’t be opened because it is damaged or incomplete.");
inline constexpr char appNotStarted[] = QT_TRANSLATE_NOOP("PlayerText", "The application “%1” could not be started: %2.");
inline constexpr char toolNotStarted[] = QT_TRANSLATE_NOOP("PlayerText", "The tool “%1” could not be started: %2.");
// A file-system failure: %1 the path, %2 the system's reason.
inline constexpr char couldNotMove[] = QT_TRANSLATE_NOOP("PlayerText", "Could not move “%1”: %2.");
inline constexpr char couldNotMoveDownload[] = QT_TRANSLATE_NOOP("PlayerText", "Could not move the download to “%1”: %2.");
inline constexpr char couldNotWrite[] = QT_TRANSLATE_NOOP("PlayerText", "Could not write “%1”: %2.");
inline constexpr char couldNotList[] = QT_TRANSLATE_NOOP("PlayerText", "Could not list the contents of “%1”: %2.");
inline constexpr char couldNotCreateFolder[] = QT_TRANSLATE_NOOP("PlayerText", "Could not create the folder “%1”: %2.");

// The desktop entry's and the software centre's words, written into those
// files in every language at build time (cmake/localize-desktop.py). Not
// drawn by the launcher; here so that one tool collects every text.
namespace Desktop {
inline constexpr char genericName[] = QT_TRANSLATE_NOOP("Desktop", "Game Launcher");
inline constexpr char comment[] = QT_TRANSLATE_NOOP("Desktop", "Keeps Quorbel! up to date and starts it");
} // namespace Desktop

// Every source above but the desktop's.
std::span<const char *const> all();

// The source with %1, %2 ... replaced by the arguments in one pass, so that an
// argument holding "%1" stays as it is. The English form the launcher's
// values carry.
QString english(const char *source, const QStringList &arguments = {});

// The source in the player's language, filled in the same way.
QString translated(const char *source, const QStringList &arguments = {});

// The text in the player's language: the source it was made from, translated
// by the application's translators, with its arguments shown in turn (a byte
// count with the locale's decimal sign, a sentence of this catalogue
// translated, anything else unchanged). A text made from no source here is
// returned as it is.
QString shown(const QString &english);

// Whether the text was made from one of the sources.
bool isKnown(const QString &english);

// The download's size in decimal megabytes with one digit after the
// decimal sign of numbers(): "2.5MB" in English.
QString megabytesShown(int64_t bytes);

// The locale numbers are shown in: C until the player's language is set.
QLocale numbers();
void setNumbers(const QLocale &locale);

} // namespace PlayerText
