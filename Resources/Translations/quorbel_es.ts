<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Lanzador de juegos</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Mantiene Quorbel! actualizado y lo inicia</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>JUGAR</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>REINTENTAR</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Buscando actualizaciones…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Iniciando…</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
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
        <translation>¡El juego está actualizado!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>No se pudieron buscar actualizaciones.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Instalando…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Descomprimiendo…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Comprobando la firma…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>No se pudo contactar con el servidor del juego. Comprueba tu conexión y reinténtalo.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>La dirección del servidor del juego no es válida.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>Las descargas no están configuradas en esta versión del lanzador.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Cierra Quorbel! para instalar la versión %1.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>No hay espacio suficiente. La actualización necesita unos %1 libres.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>La descarga no es la versión anunciada por los creadores del juego.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>La descarga falló: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>No se pudo iniciar el juego: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Se produjo un error desconocido.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>La descarga falló con el estado HTTP %1.</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>El servidor del juego envió una versión no válida: «%1».</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>El servidor del juego respondió con el estado %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>La dirección de descarga no es válida.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>La versión %1 aún no está disponible para descargar. Inténtalo más tarde.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>No se pudo descomprimir el juego. Inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>La descarga no contiene exactamente una aplicación.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>La descarga no es Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>No se pudo leer el juego descargado.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Error interno: requisito de código no válido.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>El juego descargado no superó la comprobación de firma y no se instaló.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>La descarga contiene la versión %1; se esperaba la %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>Se canceló la solicitud.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>La dirección no es una URL válida.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Se agotó el tiempo de espera de la solicitud.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>La dirección usa un protocolo no compatible.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>No se encontró ningún servidor con ese nombre de host.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>No se pudo conectar con el servidor.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>Se perdió la conexión de red.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>La consulta DNS falló.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Demasiadas redirecciones HTTP.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>El recurso solicitado no está disponible.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>Parece que no hay conexión a Internet.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>El servidor devolvió una respuesta incorrecta.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>El servidor requiere autenticación.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>No se cargó el recurso: pasaría de una conexión segura a una no segura.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>La respuesta del servidor supera el tamaño máximo.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>Error de SSL: no se puede establecer una conexión segura con el servidor.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>El certificado de este servidor no es válido o no es de confianza.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>No se pudo crear el archivo de descarga.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>No se pudo abrir el archivo de descarga.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>No se pudo escribir en el archivo de descarga.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Se produjo un error de red desconocido.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>No se pudieron leer los datos: no son JSON válido (%1 en la posición %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>No se pudieron leer los datos: no son un objeto JSON.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>No se pudieron leer los datos: falta el campo «version».</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>No se pudieron leer los datos: el campo «version» no es una cadena.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>No se encuentra la aplicación «%1».</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>No se puede abrir la aplicación «%1» porque está dañada o incompleta.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>No se pudo iniciar la aplicación «%1»: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>No se pudo iniciar la herramienta «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>No se pudo mover «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>No se pudo mover la descarga a «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>No se pudo escribir «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>No se pudo listar el contenido de «%1»: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>No se pudo crear la carpeta «%1»: %2.</translation>
    </message>
</context>
</TS>
