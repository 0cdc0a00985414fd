# Sourced by the test scripts: the library's settings of the caller's
# environment are cleared (as tests/test_environment.cc does for the test
# programs), so a script starts from the defaults and sets what it relies
# on itself. The test build's settings stay as ctest or the caller set them.
for _qv_var in $(compgen -e); do
    case $_qv_var in
        QVLNK_LOOPBACK_ONLY | QVLNK_WAIT_SCALE) ;;
        QVLNK_* | LC_ALL | LANG) unset "$_qv_var" ;;
    esac
done
unset _qv_var
