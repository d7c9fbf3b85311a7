; VeLDoN Pub Chat - door control file for the demo: a local logon at the
; sysop's console. For a BBS, set BBSTYPE to the drop file your BBS writes
; (QUICK, RBBS, DORINFO1, PCB12, PCB14, PCB15, WWIV, PHOENIX, DOORSYS,
; SPITFIRE, 2AM, TRIBBS, DOOR32); see README.md and docs/sysop-guide.md.
; CHARSET UTF8 sends the door's text to UTF-8 terminals (default CP437).
SYSOPFIRST The
SYSOPLAST Sysop
BBSNAME VeLDoN Demo BBS
BBSTYPE LOCAL
STATUS ON
STATFORE 15
STATBACK 1
MAXTIME 120
COLOR
