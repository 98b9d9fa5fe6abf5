#pragma once

namespace mirelo {

// What a process that runs batches sets before its application object is
// made: page memory that goes back to the system when freed, and Qt's own
// event dispatcher, which costs less per event than GLib's (a batch of many
// small pages is mostly events: a third of the window's time on 100,000
// addresses). Setting QT_NO_GLIB, even empty, keeps the GLib one.
void prepareProcessForBatches();

} // namespace mirelo
