/*
 * Creates and destroys a transport's queues, here because unique_ptr needs their complete classes
 * to delete them.
 */
#include "transports/transport_channels.h"

#include "comm/recv_channel.h"
#include "comm/send_channel.h"

TTransportChannels::TTransportChannels(bool withRecv)
    : m_send(std::make_unique<TSendChannel>()), m_recv(withRecv ? std::make_unique<TRecvChannel>() : nullptr) {}

TTransportChannels::~TTransportChannels() = default;
