// Screens of the master records (products, customers, departments, special prices).
export const MASTER_SCREENS = []
