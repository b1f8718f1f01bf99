// leafpress as a FastCGI application: worker processes that answer one web request after
// another, each exactly as the program answers it as CGI.
#pragma once

/// Whether the process is to serve FastCGI: its first word is --fastcgi (not in a CGI request),
/// or the web server started it with a listening socket as standard input.
bool FastCgiLaunch(int argc, char** argv);
/// Serves FastCGI requests until SIGTERM (or SIGINT) ends it:
///   leafpress --fastcgi SOCKET|HOST:PORT [--workers N]  N workers (default 4) on a socket of
///                                                       their own, replaced when one dies
///   leafpress [--workers N]                             on the inherited socket; one worker in
///                                                       this process unless N is given
/// Each request runs as LeafpressRun, with the request's variables in the environment and its
/// answer taken from standard output. 0 once ended; -3 for words it cannot use or a socket it
/// cannot open (named on standard error).
int ServeFastCgi(int argc, char** argv);
