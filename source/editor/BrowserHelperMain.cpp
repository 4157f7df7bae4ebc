// The browser child of a plug-in's editor, in a process of its own: a fork of the host
// would share the host's X connection and bring a GTK host down.
namespace juce
{
extern int juce_gtkWebkitMain(int argc, const char* argv[]);
}

int main(int argc, const char* argv[])
{
    return juce::juce_gtkWebkitMain(argc, argv);
}
