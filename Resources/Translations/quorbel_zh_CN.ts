<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>游戏启动器</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>让 Quorbel! 保持最新并启动游戏</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>开始游戏</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>正在检查更新…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>正在启动…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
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
        <translation>游戏已是最新版本！</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>无法检查更新。</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>正在安装…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>正在解压…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>正在验证签名…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>无法连接到游戏服务器。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>游戏服务器地址无效。</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>此版本的启动器未配置下载。</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>请关闭 Quorbel! 以安装版本 %1。</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>磁盘空间不足。本次更新需要约 %1 可用空间。</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>下载的文件与游戏开发者发布的版本不符。</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>下载失败：%1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>无法启动游戏：%1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>发生未知错误。</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>下载失败，HTTP 状态码 %1。</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>游戏服务器发送了无效的版本“%1”。</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>游戏服务器返回了状态码 %1。</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>下载地址无效。</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>版本 %1 暂时无法下载。请稍后再试。</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>游戏解压失败。请重试。</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>下载内容中应有且仅有一个应用程序。</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>下载的内容不是 Quorbel!。</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>无法读取下载的游戏。</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>内部错误：代码要求无效。</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>下载的游戏未通过签名验证，因此未安装。</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>下载的是版本 %1，应为版本 %2。</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>请求已取消。</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>该地址不是有效的 URL。</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>请求超时。</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>该地址使用了不受支持的协议。</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>找不到具有指定主机名的服务器。</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>无法连接到服务器。</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>网络连接已中断。</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>DNS 查询失败。</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>HTTP 重定向次数过多。</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>请求的资源不可用。</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>互联网连接似乎已断开。</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>服务器返回了无效的响应。</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>服务器要求身份验证。</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>无法加载资源，因为这会从安全连接切换到不安全的连接。</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>服务器的响应超出了大小上限。</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>发生 SSL 错误，无法与服务器建立安全连接。</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>此服务器的证书无效或不受信任。</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>无法创建下载文件。</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>无法打开下载文件。</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>无法写入下载文件。</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>发生未知网络错误。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>无法读取数据，因为它不是有效的 JSON（偏移量 %2 处：%1）。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>无法读取数据，因为它不是 JSON 对象。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>无法读取数据，因为缺少成员“version”。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>无法读取数据，因为成员“version”不是字符串。</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>找不到应用程序“%1”。</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>无法打开应用程序“%1”，因为它已损坏或不完整。</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>无法启动应用程序“%1”：%2。</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>无法启动工具“%1”：%2。</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>无法移动“%1”：%2。</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>无法将下载内容移动到“%1”：%2。</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>无法写入“%1”：%2。</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>无法列出“%1”的内容：%2。</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>无法创建文件夹“%1”：%2。</translation>
    </message>
</context>
</TS>
