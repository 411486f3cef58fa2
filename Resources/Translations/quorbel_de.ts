<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Spiel-Launcher</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Hält Quorbel! aktuell und startet es</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>NOCHMAL</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Suche nach Updates…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>%1% (%2/%3)</source>
        <translation>%1&#xa0;% (%2/%3)</translation>
    </message>
    <message>
        <source>%1MB</source>
        <translation>%1&#xa0;MB</translation>
    </message>
    <message>
        <source>Game is up to date!</source>
        <translation>Das Spiel ist aktuell!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>Suche nach Updates fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Wird installiert…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Wird entpackt…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Signatur wird geprüft…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>Spielserver nicht erreichbar. Bitte Verbindung prüfen und erneut versuchen.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>Die Adresse des Spielservers ist ungültig.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>Downloads sind in diesem Launcher-Build nicht eingerichtet.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Quorbel! beenden, um Version %1 zu installieren.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>Nicht genug Speicherplatz. Für das Update werden etwa %1 benötigt.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>Der Download ist nicht die von den Entwicklern angekündigte Version.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Download fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>Das Spiel konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Ein unbekannter Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>Download fehlgeschlagen (HTTP-Status %1).</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>Der Spielserver hat eine ungültige Version „%1“ gesendet.</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>Der Spielserver antwortete mit Status %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>Die Download-Adresse ist ungültig.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>Version %1 ist noch nicht zum Download verfügbar. Bitte später erneut versuchen.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>Entpacken des Spiels fehlgeschlagen. Bitte erneut versuchen.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>Der Download enthält nicht genau eine Anwendung.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>Der Download ist nicht Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>Das heruntergeladene Spiel konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Interner Fehler: ungültige Code-Anforderung.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>Das heruntergeladene Spiel hat die Signaturprüfung nicht bestanden und wurde nicht installiert.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>Der Download enthält Version %1, erwartet wurde %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>Die Anfrage wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>Die Adresse ist keine gültige URL.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Zeitüberschreitung bei der Anfrage.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>Die Adresse verwendet ein nicht unterstütztes Protokoll.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Es wurde kein Server mit dem angegebenen Hostnamen gefunden.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Verbindung zum Server nicht möglich.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>Die Netzwerkverbindung wurde unterbrochen.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>Die DNS-Abfrage ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Zu viele HTTP-Weiterleitungen.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>Die angeforderte Ressource ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>Offenbar besteht keine Internetverbindung.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>Der Server hat eine ungültige Antwort gesendet.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>Der Server verlangt eine Authentifizierung.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>Nicht geladen: Die sichere Verbindung würde durch eine unsichere ersetzt.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>Die Antwort des Servers überschreitet die Maximalgröße.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>SSL-Fehler: Es kann keine sichere Verbindung zum Server hergestellt werden.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>Das Zertifikat dieses Servers ist ungültig oder nicht vertrauenswürdig.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>Die Download-Datei konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>Die Download-Datei konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>Die Download-Datei konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Ein unbekannter Netzwerkfehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>Die Daten sind kein gültiges JSON (%1 an Position %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>Die Daten sind kein JSON-Objekt.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>In den Daten fehlt das Feld „version“.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>Das Feld „version“ in den Daten ist keine Zeichenkette.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>Die Anwendung „%1“ wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>Die Anwendung „%1“ ist beschädigt oder unvollständig und lässt sich nicht öffnen.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>Die Anwendung „%1“ konnte nicht gestartet werden: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>Das Tool „%1“ konnte nicht gestartet werden: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>„%1“ konnte nicht verschoben werden: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>Der Download konnte nicht nach „%1“ verschoben werden: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>Der Inhalt von „%1“ konnte nicht aufgelistet werden: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>Der Ordner „%1“ konnte nicht erstellt werden: %2.</translation>
    </message>
</context>
</TS>
