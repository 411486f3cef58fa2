<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>ゲームランチャー</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Quorbel! を最新の状態に保ち、起動します</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>プレイ</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>リトライ</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>アップデートを確認中…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>起動中…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>バージョン %1</translation>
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
        <translation>ゲームは最新です！</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>アップデートを確認できませんでした。</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>インストール中…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>展開中…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>署名を確認中…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>ゲームサーバーに接続できませんでした。接続を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>ゲームサーバーのアドレスが無効です。</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>このランチャーのビルドではダウンロードが設定されていません。</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>バージョン %1 をインストールするには、Quorbel! を終了してください。</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>ディスクの空き容量が不足しています。アップデートには約 %1 の空きが必要です。</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>ダウンロードしたファイルは、ゲーム開発元が公開したリリースではありません。</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>ダウンロードに失敗しました：%1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>ゲームを起動できませんでした：%1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>不明なエラーが発生しました。</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>ダウンロードに失敗しました（HTTP ステータス %1）。</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>ゲームサーバーから無効なバージョン「%1」が送信されました。</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>ゲームサーバーがステータス %1 を返しました。</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>ダウンロードアドレスが無効です。</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>バージョン %1 はまだダウンロードできません。しばらくしてからもう一度お試しください。</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>ゲームの展開に失敗しました。もう一度お試しください。</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>ダウンロードに含まれるアプリケーションが 1 つではありません。</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>ダウンロードしたファイルは Quorbel! ではありません。</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>ダウンロードしたゲームを読み込めませんでした。</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>内部エラー：無効なコード要件です。</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>ダウンロードしたゲームは署名の検証に失敗したため、インストールされませんでした。</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>ダウンロードされたのはバージョン %1 ですが、%2 が必要です。</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>リクエストはキャンセルされました。</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>アドレスが有効な URL ではありません。</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>リクエストがタイムアウトしました。</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>アドレスのプロトコルはサポートされていません。</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>指定されたホスト名のサーバーが見つかりませんでした。</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>サーバーに接続できませんでした。</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>ネットワーク接続が切断されました。</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>DNS の名前解決に失敗しました。</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>HTTP リダイレクトが多すぎます。</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>要求されたリソースは利用できません。</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>インターネット接続がオフラインのようです。</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>サーバーから不正な応答が返されました。</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>サーバーで認証が必要です。</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>安全な接続から安全でない接続に切り替わるため、リソースを読み込めませんでした。</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>サーバーの応答が最大サイズを超えています。</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>SSL エラーが発生したため、サーバーに安全に接続できません。</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>このサーバーの証明書は無効か、信頼されていません。</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>ダウンロードファイルを作成できませんでした。</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>ダウンロードファイルを開けませんでした。</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>ダウンロードファイルに書き込めませんでした。</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>不明なネットワークエラーが発生しました。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>データが有効な JSON ではないため、読み込めませんでした（オフセット %2：%1）。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>データが JSON オブジェクトではないため、読み込めませんでした。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>メンバー「version」がないため、データを読み込めませんでした。</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>メンバー「version」が文字列ではないため、データを読み込めませんでした。</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>アプリケーション「%1」が見つかりません。</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>アプリケーション「%1」は破損しているか不完全なため、開けません。</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>アプリケーション「%1」を起動できませんでした：%2。</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>ツール「%1」を起動できませんでした：%2。</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>「%1」を移動できませんでした：%2。</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>ダウンロードを「%1」に移動できませんでした：%2。</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>「%1」に書き込めませんでした：%2。</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>「%1」の内容を一覧表示できませんでした：%2。</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>フォルダー「%1」を作成できませんでした：%2。</translation>
    </message>
</context>
</TS>
