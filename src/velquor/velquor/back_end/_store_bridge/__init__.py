"""The road to the service's database: connection factory, certificate bundle and caching cursor."""
