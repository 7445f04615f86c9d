// The sysop's chat with the caller: both type on both screens, each in the
// host's colour for their side, until either presses Esc.
#pragma once

// The host's CHATSTART screen, the chat, the host's CHATEND screen.
void sysop_chat();
