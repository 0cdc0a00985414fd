/* The library's entry point does no work: the process-wide queues are
 * static objects of the transports, constructed at load. */
