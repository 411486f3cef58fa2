<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>게임 런처</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Quorbel!을 최신 상태로 유지하고 실행합니다</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>플레이</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>재시도</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>업데이트 확인 중…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>실행 중…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>버전 %1</translation>
    </message>
    <message>
        <source>%1% (%2/%3)</source>
        <translation>%1% (%2/%3)</translation>
    </message>
    <message>
        <source>%1MB</source>
        <translation>%1MB</translation>
    </message>
    <message>
        <source>Game is up to date!</source>
        <translation>게임이 최신 버전입니다!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>업데이트를 확인할 수 없습니다.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>설치 중…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>압축 해제 중…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>서명 확인 중…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>게임 서버에 연결할 수 없습니다. 연결을 확인하고 다시 시도하세요.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>게임 서버 주소가 잘못되었습니다.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>이 런처 빌드에는 다운로드가 구성되어 있지 않습니다.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>버전 %1 설치를 위해 Quorbel!을 종료하세요.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>디스크 공간이 부족합니다. 업데이트에 약 %1의 여유 공간이 필요합니다.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>다운로드한 파일이 게임 제작사가 발표한 릴리스가 아닙니다.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>다운로드 실패: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>게임을 시작할 수 없습니다: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>알 수 없는 오류가 발생했습니다.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>다운로드에 실패했습니다(HTTP 상태 %1).</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>게임 서버가 보낸 버전 “%1” 값이 잘못되었습니다.</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>게임 서버가 상태 코드 %1 응답을 보냈습니다.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>다운로드 주소가 잘못되었습니다.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>버전 %1 다운로드는 아직 제공되지 않습니다. 나중에 다시 시도하세요.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>게임 압축 해제에 실패했습니다. 다시 시도하세요.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>다운로드에 포함된 애플리케이션이 정확히 하나가 아닙니다.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>다운로드한 파일이 Quorbel!이 아닙니다.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>다운로드한 게임을 읽을 수 없습니다.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>내부 오류: 코드 요구 사항이 잘못되었습니다.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>다운로드한 게임이 서명 확인에 실패하여 설치되지 않았습니다.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>다운로드한 버전: %1, 필요한 버전: %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>요청이 취소되었습니다.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>주소가 올바른 URL이 아닙니다.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>요청 시간이 초과되었습니다.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>주소에 지원되지 않는 프로토콜이 사용되었습니다.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>지정한 호스트 이름의 서버를 찾을 수 없습니다.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>서버에 연결할 수 없습니다.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>네트워크 연결이 끊어졌습니다.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>DNS 조회에 실패했습니다.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>HTTP 리디렉션이 너무 많습니다.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>요청한 리소스를 사용할 수 없습니다.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>인터넷 연결이 오프라인 상태인 것 같습니다.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>서버가 잘못된 응답을 반환했습니다.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>서버에서 인증을 요구합니다.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>보안 연결에서 보안되지 않은 연결로 전환되므로 리소스를 불러올 수 없습니다.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>서버 응답이 최대 크기를 초과했습니다.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>SSL 오류가 발생하여 서버에 안전하게 연결할 수 없습니다.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>이 서버의 인증서가 유효하지 않거나 신뢰할 수 없습니다.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>다운로드 파일을 만들 수 없습니다.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>다운로드 파일을 열 수 없습니다.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>다운로드 파일에 쓸 수 없습니다.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>알 수 없는 네트워크 오류가 발생했습니다.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>올바른 JSON이 아니므로 데이터를 읽을 수 없습니다(오프셋 %2: %1).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>JSON 객체가 아니므로 데이터를 읽을 수 없습니다.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>“version” 멤버가 없으므로 데이터를 읽을 수 없습니다.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>“version” 멤버가 문자열이 아니므로 데이터를 읽을 수 없습니다.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>“%1” 애플리케이션을 찾을 수 없습니다.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>“%1” 애플리케이션이 손상되었거나 불완전하여 열 수 없습니다.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>“%1” 애플리케이션을 시작할 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>“%1” 도구를 시작할 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>“%1” 항목을 이동할 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>다운로드를 “%1” 위치로 이동할 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>“%1”에 쓸 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>“%1”의 내용을 나열할 수 없습니다: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>“%1” 폴더를 만들 수 없습니다: %2.</translation>
    </message>
</context>
</TS>
