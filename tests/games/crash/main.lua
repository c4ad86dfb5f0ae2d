-- The thread pass fails in the first frame: a fatal error.
function _QLRunThreads()
    error("the machine room is on fire")
end
