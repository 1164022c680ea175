#pragma once

class QLayout;

// Empties `layout`, hiding its widgets at once and deleting them only after the event being
// handled: a panel rebuilds its rows from a click on one of them.
void clearLayout(QLayout* layout);
