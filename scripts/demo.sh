#!/usr/bin/env bash
# Builds a demo BBS home with the host-file tool, runs the door on it in this
# terminal as the sysop's local caller, and shows what changed in the caller's
# record afterwards.
#   scripts/demo.sh [BUILD_DIR]     (default: build; the home goes beside it: demo-home)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
home="$(dirname "$build")/demo-home"
tool="$build/korven-hostfile"
door="$build/korven"
node=1
for p in "$tool" "$door"; do
  [ -x "$p" ] || { echo "demo: $p is missing; run make first" >&2; exit 1; }
done

rm -rf "$home"
mkdir -p "$home"
cd "$home"

"$tool" write caller "MVRDOOR.DA$node" <<'DESC'
# The caller: a regular of the board, calling in on node 1 at the local console.
user_name = Night Owl
location = Harbour Town, Westshire
password = LANTERN
phone_number = 555-0142
last_time = 21:14
last_date = 03-12-26
first_date = 01-02-24
birth_date = 07-07-80
messages_posted = 117
messages_read = 2390
security_level = 20
last_conference = 2
call_count = 311
upload_count = 42
download_count = 207
ratio = 5
ratio_type = 0
screen_length = 24
computer_type = 1
time_per_day = 90
download_bytes_per_day = 2000000
upload_bytes = 18350000
download_bytes = 96400000
hidden_user = no
screen_clears = yes
file_lists_in_colour = yes
comment = Runs the Tuesday echo net
upload_week = 350000
download_week = 2100000
top_upload_cps = 3520
top_download_cps = 3610
byte_credit = 500000
file_credit = 10
protocol_number = 1
com_port = 1
baud_rate = 38400
lock_rate = 115200
conference = 2
node_on_host = 1
time_left = 60
ansi = yes
local_logon = yes
serial_driver = 0
sent_by = Sent from the harbour light
language = 1
mailscan_style = yes
password_date = 12-01-26
DESC

"$tool" write host "MORVANE.CF$node" <<'DESC'
board_name = The Lighthouse BBS
sysop_name = Keeper
bbs_location = Harbour Town, Westshire
display_file_prefix = 
computer_type_name.0 = IBM PC
computer_type_name.1 = Amiga
computer_type_name.2 = Atari ST
computer_type_name.3 = Commodore 64
computer_type_name.4 = Macintosh
computer_type_name.5 = Other
language_name.1 = English
language_name.2 = Deutsch
language_name.3 = Svenska
theme_colour_1 = "\x1b[0;37m"
theme_colour_2 = "\x1b[0;1;34m"
theme_colour_3 = "\x1b[0;1;37m"
theme_colour_4 = "\x1b[0;34m"
chat_colour_sysop = "\x1b[0;1;33m"
chat_colour_caller = "\x1b[0;1;36m"
# Guards: the demo caller (level 20) may not change the handle or the phone
# number; everything else is open.
min_security_name = 50
min_security_location = 10
min_security_phone = 30
min_security_password = 10
min_security_screen_length = 0
min_security_computer_type = 0
min_security_hidden = 10
min_security_language = 0
min_security_sent_by = 20
DESC

"$tool" write protocol PROTOCOL.CFG <<'DESC'
protocol_name.1 = Zmodem
protocol_name.2 = Zmodem 8k
protocol_name.3 = Ymodem
protocol_name.4 = Ymodem-G
protocol_name.5 = Xmodem-1k
protocol_name.6 = Xmodem
protocol_name.7 = Kermit
DESC

"$tool" write node NODE.CFG <<'DESC'
records = 10
node.0.text_0 = Keeper
node.0.status = 5
node.1.text_0 = Night Owl
node.1.text_31 = Harbour Town, Westshire
node.1.status = 5
DESC

"$tool" write conference CONFER.CFG <<'DESC'
conference.1.conference_name = Main Board
conference.2.conference_name = Echo Net
conference.3.conference_name = Files
DESC

"$tool" write bbs BBS.DAT <<'DESC'
total_calls = 48213
calls_today = 37
DESC

# The door's own files, in its current directory.
cat > KORVEN.INI <<'INI'
; Korven colours, in this order: item numbers, labels, values, brackets,
; highlighted label, title, help line, disabled items. Each is an @X code
; after the "=": background digit (0-7), then foreground hex digit (0-F).
NUMBERS=@X0B
LABELS=@X03
VALUES=@X0F
BRACKETS=@X09
HIGHLIGHT=@X1F
TITLE=@X1E
HELPLINE=@X07
DISABLED=@X08
; The third line after the colours gives the fill character of input
; fields as a decimal character code (250 is a middle dot, 32 a space).
FILLCHAR=250
INI

# Language 1: one text a line, after the first "=" (the names are free);
# the first line is a heading.
cat > KORVEN.L01 <<'LANG'
[English]
NAME=Your Name/Handle
LOCATION=Location Or Group
PHONE=Phone Number
PASSWORD=Password
SCREEN=Length Of Screen
COMPUTER=Computer Type
CLEARS=Screen Clears
ANSI=ANSI Enabled
COLOURLISTS=Filelists In Colour
HIDDEN=Hidden User
MAILSCAN=Mailscan
LANGUAGE=Language
PROTOCOL=TransferProtocol
SENTBY=Sent By String
DISABLED=Disabled
YES=yes
NO=no
STYLE1=Original mv/r
STYLE2=/R like style
PROMPT=Enter an option
LANG

cp "MVRDOOR.DA$node" "MVRDOOR.DA$node.before"
cp NODE.CFG NODE.CFG.before

# Quoted, so the line can be pasted where a path has spaces.
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
echo "Demo home: $home"
echo "Running: MORVANEHOME=$(quoted "$home") $(quoted "$door") -N$node -L"
status=0
MORVANEHOME="$home" "$door" "-N$node" -L || status=$?
echo
echo "The door ended with exit code $status."
changes=$("$tool" diff caller "MVRDOOR.DA$node.before" "MVRDOOR.DA$node" || true)
if [ -n "$changes" ]; then
  echo "Changed caller fields:"
  echo "$changes" | sed 's/^/  /'
else
  echo "No caller field changed."
fi
node_changes=$("$tool" diff node NODE.CFG.before NODE.CFG || true)
if [ -n "$node_changes" ]; then
  echo "Changed in NODE.CFG:"
  echo "$node_changes" | sed 's/^/  /'
fi
