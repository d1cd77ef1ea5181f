// The text translation's place in start-up, session start and dispatch.
#pragma once

// Fills the translation's host services and its function-entry hook.
void host_attach_text_xlate();
