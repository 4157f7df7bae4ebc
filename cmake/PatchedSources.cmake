# Configure-time copies of third-party sources with small fixes applied. Each fix must
# still apply to the installed version, or configuring fails, so that a package update
# that changes the code is noticed instead of silently building unpatched code.

# One replacement per call: the texts hold semicolons, which CMake lists would split.
function(_vantrel_patch_file path match replacement)
    file(READ "${path}" text)
    string(FIND "${text}" "${match}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "Patch no longer applies to ${path}: missing\n${match}")
    endif()
    string(REPLACE "${match}" "${replacement}" text "${text}")
    file(WRITE "${path}" "${text}")
endfunction()

# websocketpp 0.8.2 declares constructors and destructors with template arguments,
# which C++20 forbids; and its 64-bit byte-order probe writes a function-static from
# every thread that first sends a long frame, a data race between two sockets of one
# process (two plug-in instances in a host). Patched copies of these headers go first on
# the include path.
function(vantrel_patch_websocketpp out_dir)
    set(source /usr/include/websocketpp)
    foreach(header endpoint.hpp roles/server_endpoint.hpp logger/basic.hpp common/network.hpp)
        configure_file(${source}/${header} ${out_dir}/websocketpp/${header} COPYONLY)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source}/${header})
    endforeach()
    _vantrel_patch_file(${out_dir}/websocketpp/endpoint.hpp
        "~endpoint<connection,config>()" "~endpoint()")
    _vantrel_patch_file(${out_dir}/websocketpp/roles/server_endpoint.hpp
        "~server<config>()" "~server()")
    _vantrel_patch_file(${out_dir}/websocketpp/roles/server_endpoint.hpp
        "server<config>(server<config> &)" "server(server<config> &)")
    _vantrel_patch_file(${out_dir}/websocketpp/roles/server_endpoint.hpp
        "server<config>(server<config> &&" "server(server<config> &&")
    _vantrel_patch_file(${out_dir}/websocketpp/logger/basic.hpp
        "~basic<concurrency,names>()" "~basic()")
    _vantrel_patch_file(${out_dir}/websocketpp/logger/basic.hpp
        "basic<concurrency,names>(" "basic(")
    # Probed once, in a static initialisation, which C++ makes thread-safe.
    _vantrel_patch_file(${out_dir}/websocketpp/common/network.hpp [=[
    static int typ = TYP_INIT;
    unsigned char c;
    union {
        uint64_t ull;
        unsigned char c[8];
    } x;
    if (typ == TYP_INIT) {
        x.ull = 0x01;
        typ = (x.c[7] == 0x01ULL) ? TYP_BIGE : TYP_SMLE;
    }
]=] [=[
    static const int typ = [] {
        union {
            uint64_t ull;
            unsigned char c[8];
        } probe;
        probe.ull = 0x01;
        return (probe.c[7] == 0x01ULL) ? TYP_BIGE : TYP_SMLE;
    }();
    unsigned char c;
    union {
        uint64_t ull;
        unsigned char c[8];
    } x;
]=])
endfunction()

# JUCE 7.0.5's Linux web browser: its pipe thread polls with a zero timeout and keeps a
# core busy while any browser is open; and inside a plug-in it runs the browser child
# in a fork of the host's own process image, which shares the host's X connection and
# crashes GTK hosts. The copy polls blocking, and a plug-in starts the child from a
# helper program beside its binary, in a process image of its own.
function(vantrel_patch_juce_gui_extra out_dir modules_dir helper_name)
    file(REMOVE_RECURSE ${out_dir}/juce_gui_extra)
    file(COPY ${modules_dir}/juce_gui_extra DESTINATION ${out_dir})
    set(browser ${out_dir}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${modules_dir}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp)
    _vantrel_patch_file(${browser}
        "result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);"
        "result = poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), -1);")
    _vantrel_patch_file(${browser}
        "        auto pid = fork();
        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);

            StringArray arguments;

            arguments.add (File::getSpecialLocation (File::currentExecutableFile).getFullPathName());
            arguments.add (\"--juce-gtkwebkitfork-child\");
            arguments.add (String (outPipe[0]));
            arguments.add (String (inPipe [1]));

            if (userAgent.isNotEmpty())
                arguments.add (userAgent);

            std::vector<const char*> argv;
            argv.reserve (static_cast<std::size_t> (arguments.size() + 1));

            for (const auto& arg : arguments)
                argv.push_back (arg.toRawUTF8());

            argv.push_back (nullptr);

            if (JUCEApplicationBase::isStandaloneApp())
                execv (arguments[0].toRawUTF8(), (char**) argv.data());
            else
                juce_gtkWebkitMain (arguments.size(), (const char**) argv.data());

            exit (0);
        }"
        "        // Everything the child needs is prepared before the fork: after it, only
        // async-signal-safe calls are allowed in a multi-threaded host.
        const auto ownBinary = File::getSpecialLocation (File::currentExecutableFile);
        const auto childProgram = JUCEApplicationBase::isStandaloneApp()
                                    ? ownBinary.getFullPathName()
                                    : ownBinary.getSiblingFile (\"${helper_name}\").getFullPathName();

        StringArray arguments;
        arguments.add (childProgram);
        arguments.add (\"--juce-gtkwebkitfork-child\");
        arguments.add (String (outPipe[0]));
        arguments.add (String (inPipe [1]));

        if (userAgent.isNotEmpty())
            arguments.add (userAgent);

        std::vector<const char*> argv;
        argv.reserve (static_cast<std::size_t> (arguments.size() + 1));

        for (const auto& arg : arguments)
            argv.push_back (arg.toRawUTF8());

        argv.push_back (nullptr);

        auto pid = fork();
        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);

            execv (argv[0], (char**) argv.data());
            _exit (1);
        }")
endfunction()
