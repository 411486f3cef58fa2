<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Game Launcher</source>
        <translation>Lanceur de jeu</translation>
    </message>
    <message>
        <source>Keeps Quorbel! up to date and starts it</source>
        <translation>Maintient Quorbel! à jour et le lance</translation>
    </message>
</context>
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>JOUER</translation>
    </message>
    <message>
        <source>RETRY</source>
        <translation>RÉESSAYER</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Recherche de mises à jour…</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Lancement…</translation>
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
        <translation>%1&#xa0;Mo</translation>
    </message>
    <message>
        <source>Game is up to date!</source>
        <translation>Le jeu est à jour&#xa0;!</translation>
    </message>
    <message>
        <source>Couldn&apos;t check for updates.</source>
        <translation>Impossible de rechercher les mises à jour.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Installation…</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Décompression…</translation>
    </message>
    <message>
        <source>Checking signature…</source>
        <translation>Vérification de la signature…</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the game server. Check your connection and try again.</source>
        <translation>Serveur de jeu injoignable. Vérifiez votre connexion et réessayez.</translation>
    </message>
    <message>
        <source>The game server address is invalid.</source>
        <translation>L’adresse du serveur de jeu n’est pas valide.</translation>
    </message>
    <message>
        <source>Downloads are not configured in this launcher build.</source>
        <translation>Les téléchargements ne sont pas configurés dans cette version du lanceur.</translation>
    </message>
    <message>
        <source>Close Quorbel! to install version %1.</source>
        <translation>Fermez Quorbel! pour installer la version %1.</translation>
    </message>
    <message>
        <source>Not enough disk space. The update needs about %1 free.</source>
        <translation>Espace disque insuffisant. La mise à jour nécessite environ %1 d’espace libre.</translation>
    </message>
    <message>
        <source>The download is not the release the game&apos;s makers announced.</source>
        <translation>Le téléchargement ne correspond pas à la version annoncée par les créateurs du jeu.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Échec du téléchargement&#xa0;: %1</translation>
    </message>
    <message>
        <source>The game could not be started: %1</source>
        <translation>Impossible de lancer le jeu&#xa0;: %1</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>Une erreur inconnue s’est produite.</translation>
    </message>
    <message>
        <source>Download failed with HTTP status %1.</source>
        <translation>Échec du téléchargement (statut HTTP %1).</translation>
    </message>
    <message>
        <source>The game server sent an invalid version &quot;%1&quot;.</source>
        <translation>Le serveur de jeu a envoyé une version non valide&#xa0;: «&#xa0;%1&#xa0;».</translation>
    </message>
    <message>
        <source>The game server answered with status %1.</source>
        <translation>Le serveur de jeu a répondu avec le statut %1.</translation>
    </message>
    <message>
        <source>The download address is invalid.</source>
        <translation>L’adresse de téléchargement n’est pas valide.</translation>
    </message>
    <message>
        <source>Version %1 is not available for download yet. Please try again later.</source>
        <translation>La version %1 n’est pas encore disponible. Veuillez réessayer plus tard.</translation>
    </message>
    <message>
        <source>Unpacking the game failed. Please try again.</source>
        <translation>La décompression du jeu a échoué. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>The download does not contain exactly one application.</source>
        <translation>Le téléchargement ne contient pas exactement une application.</translation>
    </message>
    <message>
        <source>The download is not Quorbel!.</source>
        <translation>Le téléchargement n’est pas Quorbel!.</translation>
    </message>
    <message>
        <source>The downloaded game could not be read.</source>
        <translation>Le jeu téléchargé n’a pas pu être lu.</translation>
    </message>
    <message>
        <source>Internal error: invalid code requirement.</source>
        <translation>Erreur interne&#xa0;: exigence de code non valide.</translation>
    </message>
    <message>
        <source>The downloaded game failed the signature check and was not installed.</source>
        <translation>Le jeu téléchargé a échoué à la vérification de signature et n’a pas été installé.</translation>
    </message>
    <message>
        <source>The download contains version %1, expected %2.</source>
        <translation>Le téléchargement contient la version %1 au lieu de la %2.</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>La requête a été annulée.</translation>
    </message>
    <message>
        <source>The address is not a valid URL.</source>
        <translation>L’adresse n’est pas une URL valide.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Le délai de la requête a expiré.</translation>
    </message>
    <message>
        <source>The address uses an unsupported protocol.</source>
        <translation>L’adresse utilise un protocole non pris en charge.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Aucun serveur portant ce nom d’hôte n’a été trouvé.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Impossible de se connecter au serveur.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>La connexion réseau a été perdue.</translation>
    </message>
    <message>
        <source>The DNS lookup failed.</source>
        <translation>La résolution DNS a échoué.</translation>
    </message>
    <message>
        <source>There were too many HTTP redirects.</source>
        <translation>Trop de redirections HTTP.</translation>
    </message>
    <message>
        <source>The requested resource is unavailable.</source>
        <translation>La ressource demandée n’est pas disponible.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>La connexion Internet semble indisponible.</translation>
    </message>
    <message>
        <source>The server returned a bad response.</source>
        <translation>Le serveur a renvoyé une réponse incorrecte.</translation>
    </message>
    <message>
        <source>The server requires authentication.</source>
        <translation>Le serveur exige une authentification.</translation>
    </message>
    <message>
        <source>The resource could not be loaded because it would leave a secure connection for an insecure one.</source>
        <translation>Chargement refusé&#xa0;: la connexion sécurisée deviendrait non sécurisée.</translation>
    </message>
    <message>
        <source>The server&apos;s answer exceeds the maximum size.</source>
        <translation>La réponse du serveur dépasse la taille maximale.</translation>
    </message>
    <message>
        <source>An SSL error has occurred and a secure connection to the server cannot be made.</source>
        <translation>Erreur SSL&#xa0;: impossible d’établir une connexion sécurisée avec le serveur.</translation>
    </message>
    <message>
        <source>The certificate for this server is invalid or not trusted.</source>
        <translation>Le certificat de ce serveur n’est pas valide ou pas approuvé.</translation>
    </message>
    <message>
        <source>The download file could not be created.</source>
        <translation>Impossible de créer le fichier de téléchargement.</translation>
    </message>
    <message>
        <source>The download file could not be opened.</source>
        <translation>Impossible d’ouvrir le fichier de téléchargement.</translation>
    </message>
    <message>
        <source>The download file could not be written.</source>
        <translation>Impossible d’écrire le fichier de téléchargement.</translation>
    </message>
    <message>
        <source>An unknown network error occurred.</source>
        <translation>Une erreur réseau inconnue s’est produite.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).</source>
        <translation>Données illisibles&#xa0;: JSON non valide (%1 à la position %2).</translation>
    </message>
    <message>
        <source>The data couldn’t be read because it isn’t a JSON object.</source>
        <translation>Données illisibles&#xa0;: ce n’est pas un objet JSON.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is missing.</source>
        <translation>Données illisibles&#xa0;: le champ «&#xa0;version&#xa0;» est manquant.</translation>
    </message>
    <message>
        <source>The data couldn’t be read because the member “version” is not a string.</source>
        <translation>Données illisibles&#xa0;: le champ «&#xa0;version&#xa0;» n’est pas une chaîne.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be found.</source>
        <translation>L’application «&#xa0;%1&#xa0;» est introuvable.</translation>
    </message>
    <message>
        <source>The application “%1” can’t be opened because it is damaged or incomplete.</source>
        <translation>Impossible d’ouvrir l’application «&#xa0;%1&#xa0;»&#xa0;: elle est endommagée ou incomplète.</translation>
    </message>
    <message>
        <source>The application “%1” could not be started: %2.</source>
        <translation>Impossible de lancer l’application «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>The tool “%1” could not be started: %2.</source>
        <translation>Impossible de lancer l’outil «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Could not move “%1”: %2.</source>
        <translation>Impossible de déplacer «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Could not move the download to “%1”: %2.</source>
        <translation>Impossible de déplacer le téléchargement vers «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Could not write “%1”: %2.</source>
        <translation>Impossible d’écrire «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Could not list the contents of “%1”: %2.</source>
        <translation>Impossible de lister le contenu de «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Could not create the folder “%1”: %2.</source>
        <translation>Impossible de créer le dossier «&#xa0;%1&#xa0;»&#xa0;: %2.</translation>
    </message>
</context>
</TS>
