// Speed of the server option object (built, not run by ctest):
//   build/frameworks/uac/bench/server_options_bench [seconds-per-figure]
// 1. Creating a server object (118 options and its three lists) from a
//    loaded set, beside loading the same configuration text into a set, in
//    microseconds each.
// 2. Calls per second of the cached server object once it is built, beside
//    an uncontended mutex around a pointer read.
// 3. Serialising the server with its companion sections, in MB/s, beside
//    libxml2 writing the parsed text.
#include <libxml/parser.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PairedBench.h"
#include "tv_uac.h"

namespace {

// The fixed part is one raw literal that ends with the authentication element still open. The
// loops then add the three lists, and each later piece first closes what the one before left open,
// so the pieces must stay in this order.
std::string ServerConf() {
    std::string s = R"(<CONF version="2"><server>
  <server_name>bench-node</server_name><workers>32</workers><listen>0.0.0.0</listen>
  <http_port>9191</http_port><https_port>9192</https_port><enable_http>true</enable_http>
  <node_id>node-bench</node_id><cluster_id>cluster-bench</cluster_id>
  <db_dir>/var/lib/kv</db_dir><db_log_dir>/var/log/kv</db_log_dir><db_type>spankv</db_type>
  <db_connection_timeout>30S</db_connection_timeout><db_load_timeout>15M</db_load_timeout>
  <spankv><sstore><type>consul</type><host>10.0.0.9</host></sstore><npartitions>8</npartitions>
    <instance_conf><redis><save>900 1</save></redis></instance_conf></spankv>
  <activity_logging>true</activity_logging><activity_retention>48H</activity_retention>
  <activity_files_max>250000</activity_files_max><files_filelock_enabled>true</files_filelock_enabled>
  <files_filelock_restriction>write</files_filelock_restriction>
  <proxy><enabled>true</enabled><port_range_low>6000</port_range_low></proxy>
  <watch><log_level>dbg1</log_level><watchd><scan_period>10M</scan_period></watchd></watch>
  <ssl_protocol>tlsv1.2</ssl_protocol>
  <authentication>)";
    // Three providers here, then two processes and three rules below. The heading printed in main
    // repeats these numbers as plain text, so a change here has to be made there as well.
    for (int i = 0; i < 3; ++i)
        s += "<provider><type>ldap" + std::to_string(i) + "</type><spec>ldap://dir-" + std::to_string(i) +
             ".example:389/ou=people</spec><squash_user>svc</squash_user></provider>";
    s += "</authentication><initd><processes>";
    for (int i = 0; i < 2; ++i)
        s += "<process><start>/opt/bin/d" + std::to_string(i) + " start</start><stop>/opt/bin/d" + std::to_string(i) +
             " stop</stop></process>";
    s += "</processes></initd><rproxy><enabled>true</enabled><rules>";
    // The index is the last digit of the port too: rule 2 gets proxy_port 33002. That holds for
    // single-digit indexes only.
    for (int i = 0; i < 3; ++i)
        s += "<rule><host>10.1.0." + std::to_string(i) + "</host><proxy_port>3300" + std::to_string(i) +
             "</proxy_port><hosts><host>a</host><host>b</host></hosts></rule>";
    s += "</rules></rproxy></server></CONF>";
    return s;
}

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// The pointer itself is volatile, not what it points to, so the read under the mutex really
// happens on each call and cannot be moved out of the loop.
void* volatile g_pointer;
void* volatile g_sink;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    tv_uac_initialize();
    const std::string conf = ServerConf();

    // This set stays loaded for the whole run: the creation figure and the serialised object
    // further down both read from it, and it is released only after that object.
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), TV_UAC_LOAD_NO_CONFD);
    auto create = benchsupport::compare(
        [&] {
            // Loads a set of its own and releases it again, so the figure covers a full load and
            // release and leaves the shared set alone.
            tv_uac_conf_set* s = tv_uac_load_conf_file_set(conf.c_str(), TV_UAC_LOAD_NO_CONFD);
            tv_uac_release_conf_file_set(s);
            return s != nullptr;
        },
        [&] {
            tv_uac_server_options* o = tv_uac_get_server_options(nullptr, set);
            // An object without any one of its three lists counts as a failure. The lists must be
            // looked at before the object is freed on the next line.
            bool ok = o && o->rproxy_rules && o->providers && o->processes;
            if (o) tv_uac_object_free(&o->base, 1);
            return ok;
        },
        20);
    std::printf("server object (118 options, 3 providers, 2 processes, 3 rules) from a loaded set:\n");
    // Both sides are rates, so 1e6 divided by them gives microseconds: 40,000 objects per second
    // are 25 us.
    std::printf("  creation %8.2f us   loading the same text %8.2f us   ratio %.2f (cpu %.2f)\n", 1e6 / create.ours,
                1e6 / create.reference, create.ratio, create.cpuRatio);

    // A second set is loaded for installing, so that the one in the local variable can still be
    // released separately at the end.
    tv_uac_install_conf_set(tv_uac_load_conf_file_set(conf.c_str(), TV_UAC_LOAD_NO_CONFD));
    // The first call is made outside the timing, so building the object is not part of the figure.
    // Its result also gives the reference a real pointer to read.
    g_pointer = tv_uac_get_server_options_cached();
    auto cached = benchsupport::compare(
        [&] {
            // No other thread is started here to take this lock, so the reference shows the bare
            // price of locking and unlocking.
            pthread_mutex_lock(&g_lock);
            g_sink = g_pointer;
            pthread_mutex_unlock(&g_lock);
            return true;
        },
        [&] {
            g_sink = tv_uac_get_server_options_cached();
            return g_sink != nullptr;
        },
        10000);
    // These calls are very short, which is why a slice has 10,000 of them: the clock readings
    // around a slice then weigh little.
    std::printf("cached server object once built:\n");
    std::printf("  %8.1f M calls/s   mutex around a pointer read %8.1f M/s   ratio %.2f (cpu %.2f)\n",
                cached.ours / 1e6, cached.reference / 1e6, cached.ratio, cached.cpuRatio);

    // A new object is made for serialising and kept until both the size and the speed have been
    // taken; the measured function reads it through the captured pointer.
    tv_uac_server_options* o = tv_uac_get_server_options(nullptr, set);
    char* xml = tv_uac_serialize_to_xml(&o->base, "", "  ", 0, nullptr);
    std::string text = xml ? xml : "";
    free(xml);
    // Several sections side by side are not a well-formed document, so a single root is put around
    // them before libxml2 parses the text.
    std::string wrapped = "<CONF>" + text + "</CONF>";
    xmlDocPtr doc = xmlReadMemory(wrapped.data(), (int)wrapped.size(), nullptr, nullptr, 0);
    int dumped = 0;
    auto ser = benchsupport::compare(
        [&] {
            xmlChar* out = nullptr;
            xmlDocDumpMemory(doc, &out, &dumped);
            xmlFree(out);
            return out != nullptr;
        },
        [&] {
            char* x = tv_uac_serialize_to_xml(&o->base, "", "  ", 0, nullptr);
            free(x);
            return x != nullptr;
        },
        20);
    xmlFreeDoc(doc);
    std::printf("serialisation with the companion sections (%.1f KB of XML):\n", text.size() / 1e3);
    // Each side is charged with the bytes it wrote itself: ours with the length of its text,
    // libxml2 with the length of its last dump. At 1,000 calls/s a text of 20,000 bytes makes 20
    // MB/s.
    std::printf("  ours %8.1f MB/s   libxml2 writing the parsed text %8.1f MB/s   ratio %.2f (cpu %.2f)\n",
                ser.ours * text.size() / 1e6, ser.reference * dumped / 1e6, ser.ratio, ser.cpuRatio);

    // Released in the reverse order of use: the object, the set it was made from, the installed
    // set by putting null in its place, and the library last.
    tv_uac_object_free(&o->base, 1);
    tv_uac_release_conf_file_set(set);
    tv_uac_install_conf_set(nullptr);
    tv_uac_deinitialize();
    return 0;
}
