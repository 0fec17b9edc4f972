// A static library needs one source of its own; the JUCE module sources come
// from the module targets it links.
