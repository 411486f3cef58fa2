<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Inicializador de jogos</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Mantém o Quorbel! atualizado e o inicia</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>JOGAR</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>REPETIR</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Buscando atualizações…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Iniciando…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versão %1</translation>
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
        <translation>O jogo está atualizado!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>Não foi possível buscar atualizações.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Instalando…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Descompactando…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Verificando assinatura…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>Não foi possível acessar o servidor do jogo. Verifique sua conexão e tente novamente.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>O endereço do servidor do jogo é inválido.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>Os downloads não estão configurados nesta versão do inicializador.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Feche o Quorbel! para instalar a versão %1.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>Espaço em disco insuficiente. A atualização precisa de cerca de %1 livres.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>O download não é a versão anunciada pelos criadores do jogo.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Falha no download: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>Não foi possível iniciar o jogo: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Ocorreu um erro desconhecido.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>O download falhou com status HTTP %1.</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>O servidor do jogo enviou uma versão inválida “%1”.</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>O servidor do jogo respondeu com status %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>O endereço de download é inválido.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>A versão %1 ainda não está disponível para download. Tente novamente mais tarde.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>Falha ao descompactar o jogo. Tente novamente.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>O download não contém exatamente um aplicativo.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>O download não é o Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>Não foi possível ler o jogo baixado.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Erro interno: requisito de código inválido.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>O jogo baixado não passou na verificação de assinatura e não foi instalado.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>O download contém a versão %1, mas era esperada a %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>A solicitação foi cancelada.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>O endereço não é uma URL válida.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>A solicitação expirou.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>O endereço usa um protocolo não suportado.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Não foi encontrado um servidor com o nome de host especificado.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Não foi possível conectar ao servidor.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>A conexão de rede foi perdida.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>A consulta DNS falhou.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Houve redirecionamentos HTTP demais.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>O recurso solicitado não está disponível.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>A conexão com a Internet parece estar offline.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>O servidor retornou uma resposta inválida.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>O servidor exige autenticação.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>Não foi possível carregar o recurso, pois uma conexão segura seria trocada por uma insegura.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>A resposta do servidor excede o tamanho máximo.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>Ocorreu um erro de SSL e não é possível estabelecer uma conexão segura com o servidor.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>O certificado deste servidor é inválido ou não confiável.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>Não foi possível criar o arquivo de download.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>Não foi possível abrir o arquivo de download.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>Não foi possível gravar o arquivo de download.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Ocorreu um erro de rede desconhecido.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>Não foi possível ler os dados: JSON inválido (%1 na posição %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>Não foi possível ler os dados: eles não são um objeto JSON.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>Não foi possível ler os dados: falta o membro “version”.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>Não foi possível ler os dados: o membro “version” não é uma string.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>O aplicativo “%1” não foi encontrado.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>O aplicativo “%1” não pode ser aberto porque está danificado ou incompleto.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>Não foi possível iniciar o aplicativo “%1”: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>Não foi possível iniciar a ferramenta “%1”: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>Não foi possível mover “%1”: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>Não foi possível mover o download para “%1”: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>Não foi possível gravar “%1”: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>Não foi possível listar o conteúdo de “%1”: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>Não foi possível criar a pasta “%1”: %2.</translation>
    </message>
</context>
</TS>
