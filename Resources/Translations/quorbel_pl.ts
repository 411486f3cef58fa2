<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Launcher gry</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Aktualizuje i uruchamia Quorbel!</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>GRAJ</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>PONÓW</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Sprawdzanie aktualizacji…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Uruchamianie…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Wersja %1</translation>
    </message>
    <message>
        <source>%1% (%2/%3)</source>
        <translation>%1% (%2/%3)</translation>
    </message>
    <message>
        <source>%1MB</source>
        <translation>%1&#xa0;MB</translation>
    </message>
    <message>
        <source>Game is up to date!</source>
        <translation>Gra jest aktualna!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>Nie udało się sprawdzić aktualizacji.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Instalowanie…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Rozpakowywanie…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Sprawdzanie podpisu…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>Nie można połączyć się z serwerem gry. Sprawdź połączenie i spróbuj ponownie.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>Adres serwera gry jest nieprawidłowy.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>Pobieranie nie jest skonfigurowane w tej wersji launchera.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Zamknij Quorbel!, aby zainstalować wersję %1.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>Za mało miejsca na dysku. Aktualizacja wymaga około %1.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>Pobrany plik nie jest wydaniem ogłoszonym przez twórców gry.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Pobieranie nie powiodło się: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>Nie udało się uruchomić gry: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Wystąpił nieznany błąd.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>Pobieranie nie powiodło się (status HTTP %1).</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>Serwer gry przesłał nieprawidłową wersję „%1”.</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>Serwer gry odpowiedział statusem %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>Adres pobierania jest nieprawidłowy.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>Wersja %1 nie jest jeszcze dostępna do pobrania. Spróbuj ponownie później.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>Rozpakowanie gry nie powiodło się. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>Pobrany plik nie zawiera dokładnie jednej aplikacji.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>Pobrany plik to nie Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>Nie udało się odczytać pobranej gry.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Błąd wewnętrzny: nieprawidłowe wymaganie kodu.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>Pobrana gra nie przeszła weryfikacji podpisu i nie została zainstalowana.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>Pobrany plik zawiera wersję %1, oczekiwano %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>Żądanie zostało anulowane.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>To nie jest prawidłowy adres URL.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Przekroczono limit czasu żądania.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>Adres używa nieobsługiwanego protokołu.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Nie znaleziono serwera o podanej nazwie hosta.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Nie można połączyć się z serwerem.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>Utracono połączenie sieciowe.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>Wyszukiwanie DNS nie powiodło się.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Zbyt wiele przekierowań HTTP.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>Żądany zasób jest niedostępny.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>Wygląda na to, że nie ma połączenia z Internetem.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>Serwer zwrócił nieprawidłową odpowiedź.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>Serwer wymaga uwierzytelnienia.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>Nie wczytano zasobu: wymagałoby to zmiany połączenia z bezpiecznego na niezabezpieczone.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>Odpowiedź serwera przekracza maksymalny rozmiar.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>Wystąpił błąd SSL i nie można nawiązać bezpiecznego połączenia z serwerem.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>Certyfikat tego serwera jest nieprawidłowy lub niezaufany.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>Nie udało się utworzyć pobieranego pliku.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>Nie udało się otworzyć pobieranego pliku.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>Nie udało się zapisać pobieranego pliku.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Wystąpił nieznany błąd sieci.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>Nie można odczytać danych: nieprawidłowy JSON (%1 na pozycji %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>Nie można odczytać danych: to nie jest obiekt JSON.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>Nie można odczytać danych: brak pola „version”.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>Nie można odczytać danych: pole „version” nie jest ciągiem znaków.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>Nie znaleziono aplikacji „%1”.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>Nie można otworzyć aplikacji „%1”, ponieważ jest uszkodzona lub niekompletna.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>Nie udało się uruchomić aplikacji „%1”: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>Nie udało się uruchomić narzędzia „%1”: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>Nie udało się przenieść „%1”: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>Nie udało się przenieść pobranego pliku do „%1”: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>Nie udało się zapisać „%1”: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>Nie udało się odczytać zawartości „%1”: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>Nie udało się utworzyć folderu „%1”: %2.</translation>
    </message>
</context>
</TS>
