<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A German translation that lacks texts: "Game is up to date!" and "The
     request timed out." are missing, "Checking for updates…" unfinished. -->
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>PlayerText</name>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation type="unfinished">Suche nach Updates…</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Download fehlgeschlagen: %1</translation>
    </message>
</context>
</TS>
