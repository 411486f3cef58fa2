<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Игровой лаунчер</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Обновляет и запускает Quorbel!</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>ИГРАТЬ</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>ПОВТОРИТЬ</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Проверка обновлений…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Запуск…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Версия %1</translation>
    </message>
    <message>
        <source>%1% (%2/%3)</source>
        <translation>%1% (%2/%3)</translation>
    </message>
    <message>
        <source>%1MB</source>
        <translation>%1&#xa0;МБ</translation>
    </message>
    <message>
        <source>Game is up to date!</source>
        <translation>У вас последняя версия игры!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>Не удалось проверить обновления.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Установка…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Распаковка…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Проверка подписи…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>Не удалось связаться с игровым сервером. Проверьте подключение и повторите попытку.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>Неверный адрес игрового сервера.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>В этой сборке лаунчера загрузки не настроены.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Закройте Quorbel!, чтобы установить версию %1.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>Недостаточно места на диске. Для обновления нужно около %1.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>Загруженный файл не соответствует выпуску, объявленному разработчиками игры.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Ошибка загрузки: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>Не удалось запустить игру: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Произошла неизвестная ошибка.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>Не удалось загрузить: HTTP-статус %1.</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>Игровой сервер передал недопустимую версию «%1».</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>Игровой сервер ответил со статусом %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>Неверный адрес загрузки.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>Версия %1 пока недоступна для загрузки. Повторите попытку позже.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>Не удалось распаковать игру. Повторите попытку.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>Загрузка должна содержать ровно одно приложение.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>Загруженный файл не является Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>Не удалось прочитать загруженную игру.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Внутренняя ошибка: недопустимое требование к коду.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>Загруженная игра не прошла проверку подписи и не была установлена.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>Загружена версия %1, а ожидалась %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>Запрос отменён.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>Адрес не является допустимым URL.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Время ожидания запроса истекло.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>Адрес использует неподдерживаемый протокол.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Не удалось найти сервер с указанным именем узла.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Не удалось подключиться к серверу.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>Сетевое подключение потеряно.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>Не удалось выполнить DNS-запрос.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Слишком много HTTP-перенаправлений.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>Запрошенный ресурс недоступен.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>Похоже, нет подключения к Интернету.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>Сервер вернул некорректный ответ.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>Сервер требует аутентификации.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>Ресурс не загружен: это потребовало бы перехода с защищённого соединения на незащищённое.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>Ответ сервера превышает максимальный размер.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>Произошла ошибка SSL; установить защищённое соединение с сервером невозможно.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>Сертификат этого сервера недействителен или не является доверенным.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>Не удалось создать файл загрузки.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>Не удалось открыть файл загрузки.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>Не удалось записать файл загрузки.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Произошла неизвестная ошибка сети.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>Не удалось прочитать данные: недопустимый JSON (%1 в позиции %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>Не удалось прочитать данные: это не объект JSON.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>Не удалось прочитать данные: отсутствует поле «version».</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>Не удалось прочитать данные: поле «version» не является строкой.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>Приложение «%1» не найдено.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>Не удаётся открыть приложение «%1»: оно повреждено или неполное.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>Не удалось запустить приложение «%1»: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>Не удалось запустить утилиту «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>Не удалось переместить «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>Не удалось переместить загруженный файл в «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>Не удалось записать «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>Не удалось получить содержимое «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>Не удалось создать папку «%1»: %2.</translation>
    </message>
</context>
</TS>
